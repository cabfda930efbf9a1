#!/usr/bin/env bash
# Builds the native, win32 and win64 presets, the sanitizer trees (native-asan, native-tsan) and the
# fuzzing tree (fuzz), runs the static analysis (scripts/static-analysis.sh), then runs the tests
# of every tree in one ctest run, which ends with one summary line. Each stage says how long it
# took (the test run: ctest's "Total Test time"). The exit code is ctest's, or 1 when the tests
# passed but the static analysis did not.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# The build trees whose tests run, each a folder under build/. Further trees (sanitizer builds,
# say) join by being configured and built below and named here.
trees=(native win32 win64 native-asan native-tsan fuzz)

# Runs one stage (the rest of the arguments) and says how long it took.
stage() {
  local name=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  echo "test.sh: $name took $((SECONDS - start)) s" >&2
  return "$status"
}

stage deps scripts/deps.sh
jobs=$(nproc)

# The end-to-end tests' Wine prefixes (32- and 64-bit) take a while to create the first time; they
# are made while the code compiles. (The e2e.prefix and e2e64.prefix tests, tests/e2e/CMakeLists.txt,
# make sure of them again: quick once done, and safe to run at the same time.)
mkdir -p build/win32 build/win64
{
  scripts/wine-prefix.sh build/win32/e2e-prefix --xvfb
  scripts/wine-prefix.sh build/win64/e2e-prefix --xvfb --win64
} >build/e2e-prefix.log 2>&1 &
prefix_job=$!
trap 'wait "$prefix_job" 2>/dev/null || true' EXIT  # never leave it half-made

for preset in "${trees[@]}"; do
  stage "configure $preset" cmake --preset "$preset"
  stage "build $preset" cmake --build --preset "$preset" -j "$jobs"
done
wait "$prefix_job" || echo "test.sh: preparing a Wine prefix failed (build/e2e-prefix.log); the prefix tests will retry" >&2

# Wine started by any test without a prefix of its own stays off the user's ~/.wine.
export WINEPREFIX=$root/build/wine-tests WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="

{
  echo "# Written by scripts/test.sh: the tests of every build tree, for one ctest run."
  printf 'subdirs('
  printf '"%s" ' "${trees[@]}"
  printf ')\n'
} >build/CTestTestfile.cmake

analysis=0
stage "static analysis" scripts/static-analysis.sh build/native || analysis=$?
if [[ $analysis -ne 0 ]]; then
  echo "test.sh: the static analysis found problems (above): this run fails whatever the tests say" >&2
fi

tests=0
ctest --test-dir build --output-on-failure -j "$jobs" || tests=$?
if [[ $tests -eq 0 && $analysis -ne 0 ]]; then tests=1; fi
exit "$tests"
