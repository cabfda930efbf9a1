#!/usr/bin/env bash
# Usage: scripts/fuzz.sh [SECONDS [WORKERS [LIBFUZZER_FLAG...]]] | --help
#
# A long campaign of the stream fuzzer (tests/fuzz/tpf0_fuzz.cpp): builds the preset fuzz (with
# the build preset's job count, or $JOBS if set), then runs libFuzzer in fork mode with WORKERS
# processes (default: $JOBS, else 8, the presets' count) for SECONDS (default 600) in all. It
# starts from the seeds (the real main form, tests/unit/fixtures) and from the corpus of earlier
# campaigns, build/fuzz-corpus, which it grows. It goes on past findings: every crash, leak or
# time-out input lands in build/fuzz-artifacts/, and the script then ends with exit code 1 and
# lists them. The output is kept in build/fuzz-campaign.log; its last status line gives the
# number of executions ("#N"). Further arguments go to libFuzzer (say, -use_value_profile=1).
#
# A finding, once fixed, is kept as a stream fixture in tests/unit/fixtures/ (with a unit test
# that reads it), so that every test run replays it.
#
#   --help   prints this and exits.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

[[ ${1:-} != --help && ${1:-} != -h ]] || { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0; }
seconds=${1:-600}
workers=${2:-${JOBS:-8}}
[[ $seconds =~ ^[0-9]+$ && $workers =~ ^[0-9]+$ && $workers -ge 1 ]] || {
  sed -n '2p' "$0" | sed 's/^# //' >&2
  exit 2
}

scripts/deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz ${JOBS:+-j "$JOBS"}

corpus=build/fuzz-corpus
artifacts=build/fuzz-artifacts
log=build/fuzz-campaign.log
mkdir -p "$corpus" "$artifacts"
echo "fuzz.sh: $workers workers for $seconds s; log in $log, findings in $artifacts/" >&2
status=0
build/fuzz/tests/fuzz/tpf0_fuzz -fork="$workers" -max_total_time="$seconds" \
  -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -timeout=30 -rss_limit_mb=4096 -max_len=4096 \
  -dict=tests/fuzz/tpf0.dict -artifact_prefix="$artifacts/" "${@:3}" \
  "$corpus" build/fuzz/tests/fuzz/seeds tests/unit/fixtures >"$log" 2>&1 || status=$?

grep -E '^#[0-9]+' "$log" | tail -n 1 || true
shopt -s nullglob
found=("$artifacts"/*)
if [[ ${#found[@]} -gt 0 ]]; then
  echo "fuzz.sh: ${#found[@]} finding(s) in $artifacts/:" >&2
  printf '  %s\n' "${found[@]}" >&2
  exit 1
fi
if [[ $status -ne 0 ]]; then
  echo "fuzz.sh: the fuzzer ended with exit code $status (see $log)" >&2
  exit "$status"
fi
echo "fuzz.sh: no findings" >&2
