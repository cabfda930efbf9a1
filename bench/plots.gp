# The pictures of a benchmark session, from the data bench/report.py --plot-data wrote. Each
# plot sets its own ranges: a range left from the plot before would clip the next one.
# Usage: gnuplot -e "data='DIR'" bench/plots.gp   -> DIR/scale.svg, DIR/latency.svg, DIR/count.svg
if (!exists("data")) data = "build/bench-pictures"

set terminal svg size 640,400 dynamic font "sans,12" background rgb "white"
set termoption noenhanced
set grid
set key top right
set datafile missing "NaN"

# Cost per value against workers.
set output data."/scale.svg"
set title "Cost per value written / the bare floor's"
set xlabel "workers counting at once"
set ylabel "ratio (1 = the bare floor)"
set logscale x 2
set xrange [0.7:2048]
set yrange [0.8:*]
plot data."/scale.dat" using 1:2 with linespoints lw 2 pt 7 title "ours (MyThread)", \
     data."/peers.dat" using 2:3:1 with labels point pt 5 offset 1.2,0 left notitle, \
     1.10 with lines dt 2 lc rgb "red" title "limit 1.10"

# The message round trip's p99 against workers (measured from 16 workers on).
set output data."/latency.svg"
set title "Message round trip to the main window, p99"
set ylabel "milliseconds"
set yrange [0:70]
plot data."/scale.dat" using 1:3 with linespoints lw 2 pt 7 title "ours: p99 (SendMessageTimeout WM_NULL)", \
     50 with lines dt 2 lc rgb "red" title "limit 50 ms"

# One worker's count over time.
set output data."/count.svg"
set title "One worker: values written over time"
unset logscale x
set xrange [0:*]
set xlabel "seconds since the click"
set ylabel "value in the box"
set yrange [0:70000]
set key bottom right
plot data."/series.dat" using 1:2 with lines lw 2 title "ours, 1 worker", \
     65535 with lines dt 2 lc rgb "gray" title "65535"
