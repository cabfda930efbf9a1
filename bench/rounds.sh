#!/usr/bin/env bash
# Usage: bench/rounds.sh [--help] [--runs N] [--cpus SET]... [--probe CPU|none] [--gtk] [--out DIR]
#
# One worker against the bare blocking hand-overs, in alternated rounds, on each processor set:
# the measurement of bench/RESULTS.md's section "One processor under Wine: where the time went",
# repeated with one command. Not part of the test suite.
#
# For each --cpus SET (a taskset list of processors, such as 14-14, 13,14 or 12-14, the default
# sets: the benchmark processors of the development machine, one, two and three of them; a lone
# number P means processor P here, not P processors as scripts/bench.sh's --cpus N) it runs
#   scripts/bench.sh --quick --runs N --cases bare,bareHandSleep,bareHandWatch,bareHandSleepShown,
#     bareHandWatchShown,ours1 --rotate --cpus SET
# (every round runs the six cases once, one process each: bare, the two bare hand-overs, the same
# two showing the box every 25 ms as the program does, the program's one worker, each round one
# place later, so that no case always runs last), and with --gtk also
#   scripts/bench-gtk.sh --runs N --cases sleep,watch,watch2,ours1 --cpus SET
# for every set of one or two processors. While a Wine session runs, bench/speed_probe times a
# fixed piece of integer work on the processor --probe (default: the lowest of 12-14 outside
# the set; none where the set takes all three): how fast the machine's processors run at the
# time of each run, which the load average cannot show on a virtual machine whose host runs other
# work; and where perf is installed, every run counts the context switches on the set's
# processors (bench/win32/outside_cpu.py's BENCH_PERF_CPUS). The load average is noted before and
# after each session.
#
# bench/rounds.py then prints, per set, each round (the bare hand-overs, ours1, its ratio of wall
# and of processor time of program + Wine server + X server to the better bare hand-over that
# shows the box, to the round's fastest, and under Wine to the better one that does not show it;
# the probe's speed during the runs) and the medians with their ranges; printed and written to
# DIR/rounds.md (default DIR: build/rounds).
#
#   --runs N       rounds per set (default 5)
#   --cpus SET     a processor set, given once per set (default: 14-14, 13,14, 12-14)
#   --probe CPU    the processor of the speed probe, or none
#   --gtk          the GTK rounds too (one and two processors only)
#   --out DIR      where the runs, the probe's figures and the table go (emptied first)
#   --help         prints this and exits
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

usage() {
  sed -n '2p' "$0" | sed 's/^# //' >&2
  exit 2
}
help() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
  exit 0
}

runs=5
sets=()
wine_cases=bare,bareHandSleep,bareHandWatch,bareHandSleepShown,bareHandWatchShown,ours1
probe=
gtk=false
out=build/rounds
while [[ $# -gt 0 ]]; do
  case $1 in
    --help | -h) help ;;
    --runs) runs=${2:-$(usage)}; shift ;;
    --cpus)
      set=${2:-$(usage)}
      [[ $set =~ ^[0-9]+(-[0-9]+)?(,[0-9]+(-[0-9]+)?)*$ ]] || usage
      [[ $set =~ ^[0-9]+$ ]] && set=$set-$set  # processor P, where bench.sh would read P processors
      sets+=("$set")
      shift
      ;;
    --probe) probe=${2:-$(usage)}; shift ;;
    --gtk) gtk=true ;;
    --out) out=${2:-$(usage)}; shift ;;
    *) usage ;;
  esac
  shift
done
[[ $runs =~ ^[0-9]+$ && $runs -ge 1 ]] || usage
[[ ${#sets[@]} -gt 0 ]] || sets=(14-14 "13,14" 12-14)
[[ -z $probe || $probe == none || $probe =~ ^[0-9]+$ ]] || usage

# The processors a taskset list names, one a line.
expand() {
  local range first last p
  IFS=, read -r -a ranges <<<"$1"
  for range in "${ranges[@]}"; do
    first=${range%-*}
    last=${range#*-}
    for ((p = first; p <= last; ++p)); do echo "$p"; done
  done
}

rm -rf "$out"
mkdir -p "$out"
g++ -O2 -Wall -Wextra -Werror -o "$out/speed_probe" bench/speed_probe.cpp

probe_pid=
stop_probe() {
  if [[ -n $probe_pid ]]; then kill "$probe_pid" 2>/dev/null || true; wait "$probe_pid" 2>/dev/null || true; fi
  probe_pid=
}
trap stop_probe EXIT

: >"$out/sessions.txt"
for set in "${sets[@]}"; do
  name=${set//,/+}
  where=$probe
  if [[ -z $where ]]; then
    where=none
    for p in 12 13 14; do
      if ! expand "$set" | grep -qx "$p"; then where=$p; break; fi
    done
  fi
  if [[ $where != none ]] && expand "$set" | grep -qx "$where"; then
    echo "rounds.sh: the probe's processor $where is in the set $set" >&2
    exit 2
  fi
  echo "wine $set probe=$where start $(cut -d' ' -f1-3 /proc/loadavg)" >>"$out/sessions.txt"
  if [[ $where != none ]]; then
    taskset -c "$where" "$out/speed_probe" >"$out/probe-$name.txt" &
    probe_pid=$!
  fi
  perf_cpus=
  command -v perf >/dev/null && perf_cpus=$set
  BENCH_PERF_CPUS=$perf_cpus \
    scripts/bench.sh --quick --runs "$runs" --cases "$wine_cases" --rotate --cpus "$set" \
    >"$out/wine-$name.md" 2>"$out/wine-$name.log"
  stop_probe
  cp build/bench-runs.jsonl "$out/wine-$name.jsonl"
  echo "wine $set end $(cut -d' ' -f1-3 /proc/loadavg)" >>"$out/sessions.txt"
done

if $gtk; then
  for set in "${sets[@]}"; do
    [[ $(expand "$set" | wc -l) -le 2 ]] || continue
    name=${set//,/+}
    echo "gtk $set start $(cut -d' ' -f1-3 /proc/loadavg)" >>"$out/sessions.txt"
    scripts/bench-gtk.sh --runs "$runs" --cases sleep,watch,watch2,ours1 --cpus "$set" --out "$out/gtk-$name.jsonl" \
      >"$out/gtk-$name.md" 2>"$out/gtk-$name.log"
    echo "gtk $set end $(cut -d' ' -f1-3 /proc/loadavg)" >>"$out/sessions.txt"
  done
fi

python3 bench/rounds.py "$out" | tee "$out/rounds.md"
