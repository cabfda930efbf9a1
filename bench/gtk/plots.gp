# The pictures of the GTK benchmarks, from the data bench/gtk/report.py --plot-data wrote.
# Usage: gnuplot -e "data='DIR'" bench/gtk/plots.gp   -> DIR/gtk-time.svg, DIR/gtk-cpu.svg
if (!exists("data")) data = "build/bench-gtk"

set terminal svg size 640,420 dynamic font "sans,12" background rgb "white"
set termoption noenhanced
set grid
set key outside right top
set datafile missing "NaN"
set logscale x 2
set xrange [0.8:20]
set xtics (1, 2, 4, 8, 15)
set xlabel "processors the session is held to"
set logscale y 10

# Columns of gtk.dat: 1 processors, then per case its time and processor time per value:
# write 2,3  sleep 4,5  watch 6,7  watch2 8,9  ours1 10,11  ours16 12,13  qt1 14,15.
set output data."/gtk-time.svg"
set title "GTK: time per value written (median of the rounds)"
set ylabel "microseconds per value"
plot data."/gtk.dat" using 1:10 with linespoints lw 3 pt 7 title "potoki, 1 worker", \
     "" using 1:12 with linespoints lw 3 pt 9 title "potoki, 16 workers", \
     "" using 1:4 with linespoints lw 1 pt 4 title "bare hand-over, both sleep", \
     "" using 1:6 with linespoints lw 1 pt 6 title "bare, main watches", \
     "" using 1:8 with linespoints lw 1 pt 8 title "bare, both watch", \
     "" using 1:2 with linespoints lw 1 dt 2 pt 1 title "write floor (no hand-over)", \
     "" using 1:14 with linespoints lw 2 pt 5 title "Qt 5 peer, 1 worker"

set output data."/gtk-cpu.svg"
set title "GTK: processor time per value (program + Xvfb + buses)"
set ylabel "processor microseconds per value"
plot data."/gtk.dat" using 1:11 with linespoints lw 3 pt 7 title "potoki, 1 worker", \
     "" using 1:13 with linespoints lw 3 pt 9 title "potoki, 16 workers", \
     "" using 1:5 with linespoints lw 1 pt 4 title "bare hand-over, both sleep", \
     "" using 1:7 with linespoints lw 1 pt 6 title "bare, main watches", \
     "" using 1:9 with linespoints lw 1 pt 8 title "bare, both watch", \
     "" using 1:3 with linespoints lw 1 dt 2 pt 1 title "write floor (no hand-over)", \
     "" using 1:15 with linespoints lw 2 pt 5 title "Qt 5 peer, 1 worker"
