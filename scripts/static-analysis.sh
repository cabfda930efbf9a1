#!/usr/bin/env bash
# Usage: scripts/static-analysis.sh [--help]
#
# Static analysis of the project's own code and its tests on its own: configures the trees whose
# analysis tests read it (nothing is built) and runs those tests in one ctest run (label
# analysis; what each covers: tests/CMakeLists.txt):
#   build/core   cppcheck over every part (the portable toolkit, toolkit/posix, the GTK and the
#                Windows back ends, the tests, the probe, the benchmarks), clang-tidy over the
#                portable code and the unit tests;
#   build/gtk    clang-tidy over the GTK back end, toolkit/posix and the GTK tests, with GTK's flags;
#   build/win32  clang-tidy over the Windows back end, its tests, the probe and app/, as
#                i686-w64-mingw32 with MinGW-w64's headers;
# and the core tree's test of toolkit/'s include drawing (tests/analysis/includes.py).
# Exit code 1 on any finding. scripts/test.sh runs the same tests with all others. Configure
# output goes to build/<preset>-configure.log, shown only if configuring fails. Jobs: 8 tests at a
# time, or $JOBS if set (each tool runs 4 files at a time itself).
#
#   --help   prints this and exits.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

case "$#:${1:-}" in
  0:) ;;
  1:--help|1:-h) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) sed -n '2p' "$0" | sed 's/^# //' >&2; exit 2 ;;
esac
for tool in cppcheck clang-tidy run-clang-tidy pkg-config i686-w64-mingw32-g++; do
  command -v "$tool" >/dev/null || { echo "static-analysis.sh: $tool missing (scripts/deps.sh installs it)" >&2; exit 1; }
done
pkg-config --exists gtk+-3.0 || { echo "static-analysis.sh: GTK 3's development files missing (scripts/deps.sh installs them)" >&2; exit 1; }
mkdir -p build
trees=()
for preset in core gtk win32; do
  cmake --preset "$preset" >"build/$preset-configure.log" 2>&1 || { cat "build/$preset-configure.log" >&2; exit 1; }
  trees+=("$root/build/$preset")
done
cmake -S cmake/all-tests -B build/analysis -DPOTOKI_TREES="$(IFS=';'; echo "${trees[*]}")" >build/analysis-configure.log 2>&1 ||
  { cat build/analysis-configure.log >&2; exit 1; }
ctest --test-dir build/analysis -L analysis --output-on-failure -j "${JOBS:-8}"
