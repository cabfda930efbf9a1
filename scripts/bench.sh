#!/usr/bin/env bash
# Usage: scripts/bench.sh [--help] [--quick] [--runs N] [--runs16 N] [--cases LIST] [--rotate] [--cpus N|LIST] [--focus button|box] [--window S] [--starts N] [--pictures DIR]
#
# The hand-over benchmarks (bench/). Not part of the test suite. Builds the benchmark programs in
# build trees of their own (build/bench-native, build/bench-win32; $JOBS jobs, default the build
# presets' count) and runs:
#   1. bench/native: Google Benchmark of the portable hand-over round trip against a bare
#      two-thread ping-pong on the same waiting primitive (about a minute);
#   2. under Wine, in rounds: each round runs every case once, each as a process of its own, the
#      bare floor first (bare_floor.exe: plain Win32, the main thread alone writes 1..65535 into
#      an edit of a window like the program's), then the other floors and the program's cases
#      (handover_bench.exe: the program's own main window and workers). Every ratio divides runs
#      of the same round, so a slow spell of the machine weighs on both sides of it.
# At every run, the CPU time of the bench process, of the prefix's Wine server and of the X server
# is taken (bench/win32/outside_cpu.py); bench/report.py makes the tables from all runs. The
# tables are printed and written to build/bench-results.md; results with findings: bench/RESULTS.md.
#
# How long, on the 15-processor development machine (a bare floor run 14-20 s there, by load):
# the default run about an hour (5 rounds of about 8 minutes, 3 of them with ours16's five more
# minutes; bench/native's full set a few minutes); --quick about 6 minutes (2 rounds of 6 cases of
# 15-30 s each, bench/native's two main cases, the build; 3 rounds of 6 such cases took 7). Each
# more case adds about half a minute a round, a windowed case --window plus 5-15 s. With --cpus 1
# or 2 a case takes about as long, unless other work shares those processors.
#
# Options (--help prints them):
#   --quick      a quick look: 2 rounds of bare, the four bare hand-overs and ours1, bench/native's two main cases
#   --runs N     rounds (default 5; --quick: 2)
#   --runs16 N   rounds that also run ours16, whose whole counts take about 16 times as long (default: the smaller of 3 and --runs; --quick: 0)
#   --cases LIST the cases, comma-separated, in this order within a round (bare is put first if missing); listed in the head of scripts/bench.sh
#   --rotate     each round runs the cases one place later than the round before (the first case last, and so on), so that no case always follows the same others
#   --cpus N|LIST  holds the whole session (Xvfb, Wine server, every Wine process, bench/native) to processors: N for 0..N-1, or a list (4-7, 0,2, 0-1,8)
#   --focus F    where the keyboard focus is during handover_bench's cases: button (default) or box
#   --window S   the counting window of ours16w, ours64, ours256 and oursMax (default 30 seconds)
#   --starts N   starts of each program per round in the startup case (default 10)
#   --pictures DIR  where the SVG pictures go (default build/bench-pictures; gnuplot)
#   --help       prints this list and exits
#
# The cases. Default: bare,bareHandSleep,bareHandWatch,bareHandSleepShown,bareHandWatchShown,floor,
# peerA,peerB,ours1,ours4,ours16,ours64,ours256,oursMax,memory,startup. bareHandSleep and bareHandWatch (bare_floor.exe --handover) hand
# every value from a worker that waits until it is written, with only address waits between
# them, the main thread sleeping at once or watching about 100 us first: the limit of a blocking
# hand-over, which ours1 is compared with; bareHandSleepShown and bareHandWatchShown are the same
# showing the box every 25 ms as the program's loop does (the same work as the program's).
# ours64, ours256 and oursMax (as many workers as the system gives) measure a window of --window seconds once all workers count (so does ours16w, 16
# workers: in every round, where ours16's whole counts take minutes), ours256 and oursMax with a
# real click and key through X; memory: what running and ended workers hold against bare threads
# (thread_floor.exe); startup: --starts starts each of the program and a bare Win32 program with
# the same window (startup_bench.exe). More cases: bareOwnDC (the bare floor with an edit that
# keeps its own device context), bareShown (the bare floor showing the box every 25 ms, as the
# program's loop does), bareWakeN (bareWake1, bareWake16, ...: the bare floor waking N sleeping
# threads in turn, one after each write: what releasing N workers costs the machine at least;
# bareWakeStackN with each word on its thread's stack, bareWakeAllN and bareWakeAllStackN woken
# with WakeByAddressAll, as the hand-over's signal is) and
# handover_bench's floorPaint, oursEmpty, oursBusy, pingpong.
#
# The Windows programs run in a Wine prefix of their own (build/bench-wine, prepared like the
# tests' by scripts/wine-prefix.sh) and, without a $DISPLAY, in a private Xvfb.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

usage() {
  sed -n '2p' "$0" | sed 's/^# //' >&2
  echo "(scripts/bench.sh --help lists the options)" >&2
  exit 2
}

help() {
  sed -n '2p' "$0" | sed 's/^# //'
  echo
  # The options and the durations, from the head comment.
  sed -n '/^# How long/,/^# Options/{/^# Options/!p}' "$0" | sed 's/^# \{0,1\}//'
  sed -n '/^# Options/,/^#$/{/^# Options/d;/^#$/d;p}' "$0" | sed 's/^#  //'
  exit 0
}

# --- Options ---------------------------------------------------------------------------------

quick=false
rotate=false
runs=
runs16=
cases=
cpus=0
focus=()
window=30
starts=10
pictures=build/bench-pictures
while [[ $# -gt 0 ]]; do
  case $1 in
    --help | -h) help ;;
    --quick) quick=true ;;
    --rotate) rotate=true ;;
    --runs) runs=${2:-$(usage)}; shift ;;
    --runs16) runs16=${2:-$(usage)}; shift ;;
    --cases) cases=${2:-$(usage)}; shift ;;
    --cpus) cpus=${2:-$(usage)}; shift ;;
    --focus) focus=(--focus "${2:-$(usage)}"); shift ;;
    --window) window=${2:-$(usage)}; shift ;;
    --starts) starts=${2:-$(usage)}; shift ;;
    --pictures) pictures=${2:-$(usage)}; shift ;;
    *) usage ;;
  esac
  shift
done
for number in "$runs" "$runs16" "$window" "$starts"; do
  [[ -z $number || $number =~ ^[0-9]+$ ]] || usage
done
if $quick; then
  runs=${runs:-2}
  runs16=${runs16:-0}
  if [[ -z $cases ]]; then
    cases=bare,bareHandSleep,bareHandWatch,bareHandSleepShown,bareHandWatchShown,ours1
    [[ $runs16 -gt 0 ]] && cases+=,ours16
  fi
else
  runs=${runs:-5}
  runs16=${runs16:-$((runs < 3 ? runs : 3))}
  cases=${cases:-bare,bareHandSleep,bareHandWatch,bareHandSleepShown,bareHandWatchShown,floor,peerA,peerB,ours1,ours4,ours16,ours64,ours256,oursMax,memory,startup}
fi
[[ $runs -ge 1 ]] || usage
IFS=, read -r -a case_list <<<"$cases"
[[ ,$cases, == *,bare,* ]] || case_list=(bare "${case_list[@]}")
processors=$(nproc --all)

# --cpus: a count (0..N-1) or a list of processors and ranges, as taskset takes it. `cpu_list` is
# the list given to taskset, `cpu_count` how many processors it names, `cpu_mask` their mask.
cpu_list=
cpu_count=0
cpu_mask=0
if [[ $cpus =~ ^[0-9]+$ ]]; then
  if [[ $cpus -gt $processors ]]; then
    echo "bench.sh: --cpus $cpus, but the machine has $processors processors" >&2
    exit 2
  fi
  if [[ $cpus -gt 0 ]]; then
    cpu_list=0-$((cpus - 1))
    [[ $cpus -eq 1 ]] && cpu_list=0
  fi
elif [[ $cpus =~ ^[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*$ ]]; then
  cpu_list=$cpus
else
  usage
fi
declare -A named=()
IFS=, read -r -a ranges <<<"$cpu_list"
for range in "${ranges[@]}"; do
  first=${range%-*}
  last=${range#*-}
  if [[ $first -gt $last || $last -ge $processors ]]; then
    echo "bench.sh: --cpus $cpus: processors $range are not among the machine's 0-$((processors - 1))" >&2
    exit 2
  fi
  for ((p = first; p <= last; ++p)); do named[$p]=1; done
done
for p in "${!named[@]}"; do
  cpu_mask=$((cpu_mask | (1 << p)))
  cpu_count=$((cpu_count + 1))
done

# Everything of the session starts through `pin`, and so inherits its processors.
pin=()
[[ -n $cpu_list ]] && pin=(taskset -c "$cpu_list")

# --- Build -----------------------------------------------------------------------------------

# What the build says goes to stderr: stdout is for the tables.
scripts/deps.sh --bench >&2
# Jobs: $JOBS, else the win32 build preset's count (the presets' own; not every processor).
# The win32 build preset's jobs, found through what it inherits.
preset_jobs() {
  python3 - "$1" <<'PY'
import json, sys
presets = {p["name"]: p for p in json.load(open("CMakePresets.json"))["buildPresets"]}
def jobs(name):
    preset = presets[name]
    if "jobs" in preset:
        return preset["jobs"]
    inherits = preset.get("inherits", [])
    for parent in [inherits] if isinstance(inherits, str) else inherits:
        if jobs(parent):
            return jobs(parent)
    return None
print(jobs(sys.argv[1]) or 4)
PY
}
jobs=${JOBS:-$(preset_jobs win32)}
cmake --preset core -B build/bench-native >/dev/null
cmake --build build/bench-native -j "$jobs" --target handover_native >&2
cmake --preset win32 -B build/bench-win32 >/dev/null
cmake --build build/bench-win32 -j "$jobs" --target handover_bench bare_floor bare_window thread_floor startup_bench \
  potoki >&2
bench_dir=build/bench-win32/bench

results=build/bench-results.md
records=build/bench-runs.jsonl  # one line per timed run, for bench/report.py
log=build/bench-log.txt         # everything else the Windows programs print
native=build/bench-native.txt
rm -f "$records" "$log"
# What was measured: the commit, and whether the tree differed from it.
if revision=$(git rev-parse --short HEAD 2>/dev/null); then
  [[ -n $(git status --porcelain --untracked-files=no 2>/dev/null) ]] && revision+=" with uncommitted changes"
else
  revision="unknown (no git)"
fi
machine="Code: $revision. Machine: $processors processors ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')), $(wine --version)."
{
  echo "# Hand-over benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo
  echo "Command: scripts/bench.sh --runs $runs --runs16 $runs16 --cases $(IFS=,; echo "${case_list[*]}")$($rotate && echo " --rotate") --cpus $cpus${focus[*]:+ ${focus[*]}}"
} >"$results"

# --- bench/native ----------------------------------------------------------------------------

native_options=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_color=false)
$quick && native_options=(--benchmark_filter='^(PingPong|HandOver/loop)/' --benchmark_repetitions=3
  --benchmark_report_aggregates_only=true --benchmark_color=false)
echo "== bench/native: hand-over round trip vs. bare ping-pong${cpu_list:+, processors $cpu_list}" >&2
"${pin[@]}" build/bench-native/bench/handover_native "${native_options[@]}" | tee "$native"
{
  echo
  echo "## Native (host) round trip${cpu_list:+, processors $cpu_list}"
  echo
  echo '```'
  cat "$native"
  echo '```'
} >>"$results"

# --- The X server and the Wine server --------------------------------------------------------

prefix=build/bench-wine
xvfb_pid=
cleanup() {
  WINEPREFIX=$root/$prefix wineserver -k 2>/dev/null || true
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

if [[ -n ${DISPLAY:-} ]]; then
  scripts/wine-prefix.sh "$prefix"
  [[ -n $cpu_list ]] && echo "bench.sh: the X server of \$DISPLAY is not held to processors $cpu_list, nor counted" >&2
else
  scripts/wine-prefix.sh "$prefix" --xvfb
  # A private display; Xvfb writes the number it took once it accepts connections.
  display_file=build/bench-xvfb.display
  rm -f "$display_file"
  "${pin[@]}" Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp -noreset </dev/null 9>"$display_file" \
    2>build/bench-xvfb.log &
  xvfb_pid=$!
  for _ in $(seq 300); do
    [[ $(wc -l <"$display_file") -ge 1 ]] && break
    sleep 0.1
  done
  number=$(head -n1 "$display_file")
  [[ -n $number ]] || { echo "bench.sh: Xvfb did not start (build/bench-xvfb.log)" >&2; exit 1; }
  export DISPLAY=:$number
fi

export WINEPREFIX=$root/$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
# A fresh Wine server, kept for the whole session (-p: it does not end between two programs), and
# the first program of the session, which starts Wine's own processes (services, explorer, ...):
# both started through `pin`, so all of them inherit its processors.
wineserver -k 2>/dev/null || true
wineserver -w
"${pin[@]}" wineserver -p
"${pin[@]}" wine cmd /c exit 0 >/dev/null 2>&1 || true

# Did it work? The processors the Wine server, Xvfb and Wine's own processes of this prefix (found
# by the WINEPREFIX they run with) may use, as a number: the mask taskset shows in hexadecimal.
allowed() { echo $((16#$(taskset -p "$1" | sed 's/.*: //'))); }
wineserver_pid=$(python3 bench/win32/outside_cpu.py --prefix "$WINEPREFIX" --find-wineserver) ||
  { echo "bench.sh: the prefix's Wine server was not found" >&2; exit 1; }
wine_pids=$(grep -lsxF "WINEPREFIX=$WINEPREFIX" --null-data /proc/[0-9]*/environ | cut -d/ -f3 || true)
expected=$(allowed $$)
[[ -n $cpu_list ]] && expected=$cpu_mask
checked=()
declare -A seen=([$$]=1)
for pid in "$wineserver_pid" $xvfb_pid $wine_pids; do
  [[ -n ${seen[$pid]:-} || ! -e /proc/$pid ]] && continue
  seen[$pid]=1
  name=$(cat /proc/"$pid"/comm 2>/dev/null) || continue
  if [[ $(allowed "$pid") != "$expected" ]]; then
    echo "bench.sh: $name (pid $pid) may use processors $(taskset -cp "$pid" | sed 's/.*: //'), not those of" \
      "mask $(printf %#x "$expected")" >&2
    exit 1
  fi
  checked+=("$name")
done
echo "bench.sh: on processors $(taskset -cp "$wineserver_pid" | sed 's/.*: //'): ${checked[*]}" >&2

# --- The rounds ------------------------------------------------------------------------------

xserver=()
[[ -n $xvfb_pid ]] && xserver=(--xserver "$xvfb_pid")

# The program that runs `case` for one run.
program() {
  case $1 in
    bare) echo "$bench_dir/bare_floor.exe" ;;
    bareOwnDC) echo "$bench_dir/bare_floor.exe --owndc" ;;
    bareShown) echo "$bench_dir/bare_floor.exe --show" ;;
    bareWake*[0-9])
      # bareWake[All][Stack]N: N sleepers; All: woken with WakeByAddressAll; Stack: words on their stacks.
      local flags=
      [[ $1 == bareWakeAll* ]] && flags+=" --wake-all"
      [[ $1 == *Stack[0-9]* ]] && flags+=" --on-stack"
      echo "$bench_dir/bare_floor.exe --wake ${1##*[!0-9]}$flags"
      ;;
    bareHandSleep) echo "$bench_dir/bare_floor.exe --handover sleep" ;;
    bareHandWatch) echo "$bench_dir/bare_floor.exe --handover watch" ;;
    bareHandSleepShown) echo "$bench_dir/bare_floor.exe --handover sleep --show" ;;
    bareHandWatchShown) echo "$bench_dir/bare_floor.exe --handover watch --show" ;;
    ours16w | ours64 | ours256 | oursMax) echo "$bench_dir/handover_bench.exe --runs 1 --cases $1 --window $window ${focus[*]}" ;;
    *) echo "$bench_dir/handover_bench.exe --runs 1 --cases $1 ${focus[*]}" ;;
  esac
}

# One Windows program of `case` in round `round`: its output to the log, its timed runs recorded.
run_program() {
  local round=$1 case=$2
  shift 2
  python3 bench/win32/outside_cpu.py --prefix "$WINEPREFIX" "${xserver[@]}" --record "$records" --round "$round" \
    -- "${pin[@]}" wine "$@" >>"$log" ||
    echo "bench.sh: $case in round $round failed (exit code $?; its output is in $log)" >&2
}

run_case() {
  local round=$1 case=$2
  local -a command
  echo "== round $round/$runs: $case" >&2
  echo "== round $round/$runs: $case" >>"$log"
  case $case in
    memory)
      run_program "$round" "$case" "$bench_dir/thread_floor.exe"
      run_program "$round" "$case" "$bench_dir/handover_bench.exe" --cases memory
      run_program "$round" "$case" "$bench_dir/handover_bench.exe" --cases memoryEnded
      ;;
    startup)
      run_program "$round" "$case" "$bench_dir/startup_bench.exe" --runs "$starts" \
        potoki TForm1 "$(winepath -w build/bench-win32/potoki.exe)" \
        bare BareFloorForm "$(winepath -w "$bench_dir/bare_window.exe") --idle"
      ;;
    *)
      read -r -a command <<<"$(program "$case")"
      run_program "$round" "$case" "${command[@]}"
      ;;
  esac
}

echo "== bench/win32: $runs rounds of ${case_list[*]} under Wine${cpu_list:+, processors $cpu_list}" >&2
for ((round = 1; round <= runs; ++round)); do
  order=("${case_list[@]}")
  if $rotate; then
    shift_by=$(((round - 1) % ${#case_list[@]}))
    order=("${case_list[@]:shift_by}" "${case_list[@]:0:shift_by}")
  fi
  for case in "${order[@]}"; do
    [[ $case == ours16 && $round -gt $runs16 ]] && continue
    run_case "$round" "$case"
  done
done

python3 bench/report.py --records "$records" --native "$native" --log "$log" --cpus "$cpu_count" --cpu-list "$cpu_list" \
  --machine "$machine" --plot-data "$pictures" | tee -a "$results"
echo "bench.sh: the tables are in $results (every run: $records, the programs' output: $log)" >&2

# --- Pictures ----------------------------------------------------------------------------------

if command -v gnuplot >/dev/null; then
  if gnuplot -e "data='$pictures'" bench/plots.gp; then
    echo "bench.sh: pictures in $pictures (scale.svg, latency.svg, count.svg)" >&2
  else
    echo "bench.sh: gnuplot could not draw every picture (data in $pictures)" >&2
  fi
else
  echo "bench.sh: gnuplot is missing (scripts/deps.sh --bench installs it): no pictures" >&2
fi
