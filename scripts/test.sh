#!/usr/bin/env bash
# Usage: scripts/test.sh
#
# Builds the presets native, win32 and win64, the sanitizer trees (native-asan, native-tsan), the
# fuzzing tree (fuzz) and the native program's tree (linux), then runs the tests of every tree in one ctest run that ends with one
# summary line: the unit tests, the sanitizer builds' unit tests, the fuzzer's short run, the
# static analysis (the native tree's analysis tests: cppcheck, clang-tidy) and the end-to-end
# tests of the real .exe under Wine in Xvfb. Installs what the machine lacks first
# (scripts/deps.sh). Each stage says how long it took (the test run: ctest's "Total Test time").
# While the end-to-end tests wait for the program, they say what for, every 10 s; a skipped test
# says why. The exit code is ctest's.
#
# Jobs: each build takes its preset's job count, the test run 8 at a time (the presets' most);
# $JOBS, if set, replaces both.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

[[ $# -eq 0 ]] || { sed -n '2p' "$0" | sed 's/^# //' >&2; exit 2; }

# The build trees whose tests run, each build/<preset>.
trees=(native win32 win64 native-asan native-tsan fuzz linux)

# Runs one stage (the rest of the arguments) and says how long it took.
stage() {
  local name=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  echo "test.sh: $name took $((SECONDS - start)) s" >&2
  return "$status"
}

mkdir -p build
stage deps scripts/deps.sh

# The end-to-end tests' Wine prefixes (32- and 64-bit) take a while to create the first time; they
# are made while the code compiles. (The e2e.prefix and e2e64.prefix tests, tests/e2e/CMakeLists.txt,
# make sure of them again: quick once done, and safe to run at the same time.)
mkdir -p build/win32 build/win64
{
  scripts/wine-prefix.sh build/win32/e2e-prefix --xvfb
  scripts/wine-prefix.sh build/win64/e2e-prefix --xvfb --win64
} >build/e2e-prefix.log 2>&1 &
prefix_job=$!
progress_tail=
cleanup() {
  wait "$prefix_job" 2>/dev/null || true  # never leave it half-made
  if [[ -n $progress_tail ]]; then kill "$progress_tail" 2>/dev/null || true; fi
}
trap cleanup EXIT

# Configuring says little worth reading unless it fails: its output goes to build/<preset>-configure.log.
configure() {
  cmake --preset "$1" >"build/$1-configure.log" 2>&1 || { cat "build/$1-configure.log" >&2; return 1; }
}
for preset in "${trees[@]}"; do
  stage "configure $preset" configure "$preset"
  stage "build $preset" cmake --build --preset "$preset" ${JOBS:+-j "$JOBS"}
done
wait "$prefix_job" || echo "test.sh: preparing a Wine prefix failed (build/e2e-prefix.log); the prefix tests will retry" >&2

# One test project that holds every tree's tests (cmake/all-tests).
tree_dirs=()
for preset in "${trees[@]}"; do tree_dirs+=("$root/build/$preset"); done
cmake -S cmake/all-tests -B build/all -DPOTOKI_TREES="$(IFS=';'; echo "${tree_dirs[*]}")" >build/all-configure.log 2>&1 ||
  { cat build/all-configure.log >&2; exit 1; }

# Wine started by any test without a prefix of its own stays off the user's ~/.wine.
export WINEPREFIX=$root/build/wine-tests WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="

# CTest shows a test's output only once it has ended; what the end-to-end tests wait for and why
# one was skipped (tests/e2e/harness.py) comes through this file while they run.
export E2E_PROGRESS=$root/build/test-progress.log
: >"$E2E_PROGRESS"
tail -n 0 -F --pid=$$ "$E2E_PROGRESS" 2>/dev/null | sed -u 's/^/  ... /' >&2 &
progress_tail=$!

status=0
ctest --test-dir build/all --output-on-failure --timeout 600 -j "${JOBS:-8}" || status=$?
sleep 0.5  # the last progress lines
if grep -q ': skipped ' "$E2E_PROGRESS"; then
  echo "test.sh: why tests were skipped:" >&2
  grep ': skipped ' "$E2E_PROGRESS" | sed 's/^/  /' >&2
fi
exit "$status"
