#!/usr/bin/env bash
# Usage: scripts/test.sh [--help]
#
# Builds the presets core, win32 and win64, the sanitizer trees (core-asan, core-tsan) and
# the fuzzing tree (fuzz) and the native Linux program's tree (gtk), then runs the tests of every tree in one ctest run: the unit tests, the
# sanitizer builds' unit tests, the fuzzer's short run, the static analysis (the analysis
# tests of the core, gtk and win32 trees: cppcheck, clang-tidy) and the end-to-end tests of the real .exe under Wine in
# Xvfb and of the native program, side by side where they can (each in a display and a Wine prefix of its own; the ones
# that measure how long something takes alone). Installs what the machine lacks first
# (scripts/deps.sh). Each stage says how long it took; configure output goes to
# build/<preset>-configure.log. While the end-to-end tests wait for the program, they say what
# for, every 10 s. The run ends with CTest's summary line ("100% tests passed, ..."), the failed
# tests if any, and a line naming build/test-summary.log, which holds the time per label and
# which tests were skipped and why. The exit code is ctest's.
#
# Jobs: each build takes its preset's job count, the test run 8 tests at a time (the presets' most);
# $JOBS, if set, replaces both.
#
#   --help   prints this and exits.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

case ${1:-} in
  '') ;;
  --help|-h) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) sed -n '2p' "$0" | sed 's/^# //' >&2; exit 2 ;;
esac
[[ $# -le 1 ]] || { sed -n '2p' "$0" | sed 's/^# //' >&2; exit 2; }

# The build trees whose tests run, each build/<preset>.
trees=(core win32 win64 core-asan core-tsan fuzz gtk)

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

# Every test under Wine starts from the Wine prefix of its bitness, build/wine-xvfb (scripts/run.sh
# shows the program in it without a display) or build/wine-xvfb64, and runs in a light copy of it
# (tests/CMakeLists.txt). The first time they take a while to create; they are made while the code
# compiles. (The wine32.prefix and wine64.prefix tests make sure of them again: quick once done,
# and safe to run at the same time.)
# Earlier versions of the tests kept a whole prefix of their own in every tree (build/win*/e2e-prefix,
# 0.6 and 1.3 GB); nothing uses those now.
rm -rf build/win32/e2e-prefix build/win64/e2e-prefix build/win32/e2e-prefix.lock build/win64/e2e-prefix.lock
{
  scripts/wine-prefix.sh build/wine-xvfb --xvfb
  scripts/wine-prefix.sh build/wine-xvfb64 --xvfb --win64
} >build/wine-prefix.log 2>&1 &
prefix_job=$!
progress_tail=
cleanup() {
  wait "$prefix_job" 2>/dev/null || true  # never leave it half-made
  if [[ -n $progress_tail ]]; then kill "$progress_tail" 2>/dev/null || true; fi
}
trap cleanup EXIT

# Configuring says little worth reading unless it fails: its output goes to build/<preset>-configure.log.
# The gtk tree leaves out a group of tests whose tools are missing; here that is an error.
configure() {
  local options=()
  [[ $1 != gtk ]] || options=(-DPOTOKI_REQUIRE_TESTS=ON)
  cmake --preset "$1" "${options[@]}" >"build/$1-configure.log" 2>&1 || { cat "build/$1-configure.log" >&2; return 1; }
}
for preset in "${trees[@]}"; do
  stage "configure $preset" configure "$preset"
  stage "build $preset" cmake --build --preset "$preset" ${JOBS:+-j "$JOBS"}
done
wait "$prefix_job" || echo "test.sh: preparing a Wine prefix failed (build/wine-prefix.log); the prefix tests will retry" >&2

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

# CTest's lines go to the terminal up to its summary ("100% tests passed, ..."), and the list of
# failed tests if there is one; the rest of what it says at the end (the time per label, the
# tests that did not run) goes to build/test-summary.log, with why tests were skipped.
summary=build/test-summary.log
: >"$summary"
start=$SECONDS
status=0
ctest --test-dir build/all --output-on-failure --timeout 600 -j "${JOBS:-8}" 2>&1 |
  awk -v summary="$summary" '
    !ended { print; fflush() }
    ended { print >summary }
    ended && /^The following tests FAILED:/ { failed = 1 }
    ended && failed && (/^The following tests FAILED:/ || /^[ \t]/) { print; fflush() }
    ended && failed && !/^The following tests FAILED:/ && !/^[ \t]/ { failed = 0 }
    /^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+/ && !ended { ended = 1 }
  ' || status=$?
took=$((SECONDS - start))
sleep 0.5  # the last progress lines
kill "$progress_tail" 2>/dev/null || true
progress_tail=
skipped=$(grep -c ': skipped ' "$E2E_PROGRESS" || true)
if [[ $skipped -gt 0 ]]; then
  { echo; echo "Why tests were skipped:"; grep ': skipped ' "$E2E_PROGRESS" | sed 's/^/  /'; } >>"$summary"
fi
echo "test.sh: the tests took $took s; the time per label, the tests that did not run and why: $summary" >&2
exit "$status"
