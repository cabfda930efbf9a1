#!/usr/bin/env bash
# Usage: scripts/bench-gtk.sh [--help] [--runs N] [--cpus N|LIST|RANGE]... [--cases LIST] [--ping] [--out FILE]
#
# The benchmarks of the program on its GTK back end (bench/gtk). Not part of the test suite.
# Installs what it needs first (scripts/deps.sh --bench-gtk). Builds the gtk preset's program
# and bench/gtk's programs (build/gtk), then, in a private Xvfb and session bus (tests/e2e-gtk/xsession.py: no window manager, the accessibility bus
# started as a desktop has it), runs rounds of the cases, each run a process of its own, clicked
# for real on "Старт потока" (bench/gtk/session.py):
#   write   the GTK write floor: a bare GTK 3 program's main thread alone writes 1..65535 with
#           gtk_entry_set_text into the box of a window like the program's, in 25-ms slices
#   sleep   the bare blocking hand-over: a worker pthread hands over each value and waits until it
#           is written; both sides sleep on futexes
#   watch   the same, the main thread watching ~100 us before it sleeps
#   watch2  the same, the worker too watching ~50 us
#   ours1   build/gtk/potoki, one click: one worker
#   ours16  build/gtk/potoki, 16 clicks: 16 workers
#   qt1     the Qt 5 peer: a QThread worker, invokeMethod(..., Qt::BlockingQueuedConnection) into a
#           QLineEdit per value (built where qtbase5-dev is installed: scripts/deps.sh --bench-gtk)
# Each round runs every case once, one case later each round. bench/gtk/report.py makes the
# tables (medians over the rounds; ratios within each round first), printed and written beside
# the runs' JSON lines (default build/bench-gtk/runs.jsonl, .md).
#
#   --runs N     rounds per processor set (default 3)
#   --cpus SET   holds the whole session (Xvfb, the buses, the driver, every program) to these
#                processors with taskset: N means 0..N-1, or a taskset list such as 2,5 or 4-7.
#                Given more than once, a session per set, one after the other. Default: all.
#   --cases LIST comma-separated, in the order above by default (write,sleep,watch,watch2,ours1,ours16,qt1)
#                a case NAME+at (such as ours1+at) is NAME with an assistive technology listening
#                to text changes (tests/e2e-gtk/at_listener.py, a pyatspi listener that does nothing)
#   --ping       while a GTK program counts, ask it for the box's text through AT-SPI every 20 ms
#                (a D-Bus call its main thread answers from its loop): its answer time's p99
#   --out FILE   where the runs go (appended: remove it for a fresh start)
#   --help       prints this and exits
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

runs=3
cpus=()
cases=write,sleep,watch,watch2,ours1,ours16,qt1
out=build/bench-gtk/runs.jsonl
ping=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --help|-h) help ;;
    --runs) runs=${2:-$(usage)}; shift ;;
    --cpus) cpus+=("${2:-$(usage)}"); shift ;;
    --cases) cases=${2:-$(usage)}; shift ;;
    --ping) ping=(--ping) ;;
    --out) out=${2:-$(usage)}; shift ;;
    *) usage ;;
  esac
  shift
done
[[ $runs =~ ^[0-9]+$ && $runs -gt 0 ]] || usage
[[ ${#cpus[@]} -gt 0 ]] || cpus=(all)

mkdir -p build
scripts/deps.sh --bench-gtk
if [[ ,$cases, == *,qt1,* ]] && ! pkg-config --exists Qt5Widgets 2>/dev/null; then
  echo "bench-gtk.sh: the Qt peer needs qtbase5-dev: scripts/deps.sh --bench-gtk" >&2
  exit 1
fi
cmake --preset gtk -DPOTOKI_REQUIRE_TESTS=OFF >/dev/null
cmake --build build/gtk -j 6 --target potoki gtk_floor set_text_probe $([[ ,$cases, == *,qt1,* ]] && echo qt_peer) >/dev/null

mkdir -p "$(dirname "$out")"
for set in "${cpus[@]}"; do
  if [[ $set == all ]]; then
    pin=()
  elif [[ $set =~ ^[0-9]+$ ]]; then
    [[ $set -gt 0 ]] || usage
    pin=(taskset -c "0-$((set - 1))")
  elif [[ $set =~ ^[0-9,-]+$ ]]; then
    pin=(taskset -c "$set")
  else
    usage
  fi
  echo "== processors: $set (${pin[*]:-no taskset}), $runs rounds of $cases"
  "${pin[@]}" /usr/bin/python3 tests/e2e-gtk/xsession.py -- \
    /usr/bin/python3 bench/gtk/session.py --bin build/gtk --out "$out" --runs "$runs" \
    --cases "$cases" --cpus "$set" "${ping[@]}" 2> >(grep -v -e '^dbus-daemon\[' -e '^SpiRegistry daemon' >&2)
done
/usr/bin/python3 bench/gtk/report.py "$out" | tee "${out%.jsonl}.md"
