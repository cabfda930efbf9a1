#!/usr/bin/env bash
# Usage: scripts/static-analysis.sh [--help]
#
# Static analysis of the project's own code on its own: configures the core preset's tree
# (build/core) and runs its analysis tests, cppcheck and clang-tidy (label analysis; what each
# covers: tests/CMakeLists.txt). Exit code 1 on any finding. scripts/test.sh runs the same tests
# with all others. Jobs: the core test preset's count, or $JOBS if set.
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
for tool in cppcheck clang-tidy run-clang-tidy; do
  command -v "$tool" >/dev/null || { echo "static-analysis.sh: $tool missing (scripts/deps.sh installs it)" >&2; exit 1; }
done
mkdir -p build
cmake --preset core >build/core-configure.log 2>&1 || { cat build/core-configure.log >&2; exit 1; }
ctest --preset core -L analysis ${JOBS:+-j "$JOBS"}
