#!/usr/bin/env bash
# Usage: scripts/bench.sh [handover_bench options: --runs N --runs16 N --cases LIST --focus button|box]
#
# The hand-over benchmarks (bench/). Not part of the test suite. Builds the native and the win32
# presets' benchmark programs and runs, one after the other:
#   1. bench/native: Google Benchmark of the portable hand-over round trip against a bare
#      two-thread ping-pong on the same waiting primitive (about a minute);
#   2. bench/win32: the program's main window and workers under Wine, timed against plain Win32
#      ways of writing the same 65535 values (about 25 minutes with the defaults, 5 runs of each
#      case and 3 of the 16-worker one; --runs 1 for a quick look, about 7 minutes).
# Results of a run, with findings: bench/RESULTS.md.
# The Windows program runs in a Wine prefix of its own (build/bench-wine, prepared like the tests'
# by scripts/wine-prefix.sh) and, without a $DISPLAY, in a private Xvfb. Everything is printed; the
# tables also go to build/bench-results.md.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

scripts/deps.sh
jobs=$(nproc)
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target handover_native
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs" --target handover_bench

results=build/bench-results.md
{
  echo "# Hand-over benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo
  echo "Machine: $(nproc) processors ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')), $(wine --version)."
} >"$results"

echo "== bench/native: hand-over round trip vs. bare ping-pong" >&2
{
  echo
  echo '## Native (host) round trip'
  echo
  echo '```'
  build/native/bench/handover_native --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_color=false
  echo '```'
} | tee -a "$results"

prefix=build/bench-wine
xvfb_pid=
cleanup() {
  WINEPREFIX=$root/$prefix wineserver -k 2>/dev/null || true
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

if [[ -n ${DISPLAY:-} ]]; then
  scripts/wine-prefix.sh "$prefix"
else
  scripts/wine-prefix.sh "$prefix" --xvfb
  # A private display; Xvfb writes the number it took once it accepts connections.
  display_file=build/bench-xvfb.display
  rm -f "$display_file"
  Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp -noreset </dev/null 9>"$display_file" 2>build/bench-xvfb.log &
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
wineserver -k 2>/dev/null || true  # a fresh Wine server: nothing else of this prefix runs meanwhile
wineserver -w

echo "== bench/win32: the program's hand-over under Wine (progress below, tables at the end)" >&2
xserver=()
[[ -n $xvfb_pid ]] && xserver=(--xserver "$xvfb_pid")
python3 bench/win32/outside_cpu.py --prefix "$WINEPREFIX" "${xserver[@]}" -- \
  wine build/win32/bench/handover_bench.exe "$@" | tee -a "$results"
echo "bench.sh: the tables are in $results" >&2
