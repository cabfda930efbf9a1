#!/usr/bin/env bash
# Usage: scripts/static-analysis.sh [BUILD_DIR]
#
# Static analysis of the project's own code; exit code 1 on any finding.
#   cppcheck    toolkit/ (the Windows back end toolkit/win32 in a pass of its own, as _WIN32 with
#               cppcheck's Windows API configuration), app/, mainwindow/, worker/, tools/ and
#               tests/fuzz/: --enable=warning,performance,portability, suppressions in
#               .cppcheck-suppressions.
#   clang-tidy  the checks in .clang-tidy, over the compile commands of BUILD_DIR (default
#               build/native, configured here if it has none yet): toolkit/ without toolkit/win32
#               (that needs the MinGW headers), mainwindow/, worker/, tools/ (not its *_test.cpp);
#               app/potoki.cpp, which only the Windows build compiles, with the same language
#               flags by hand.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build=${1:-build/native}
jobs=$(nproc)
for tool in cppcheck clang-tidy; do
  command -v "$tool" >/dev/null || { echo "static-analysis.sh: $tool missing (scripts/deps.sh installs it)" >&2; exit 1; }
done

status=0

echo "static-analysis.sh: cppcheck $(cppcheck --version | sed 's/^Cppcheck //')" >&2
cppcheck_common=(--enable=warning,performance,portability --std=c++20 --language=c++ --inline-suppr
  --suppressions-list=.cppcheck-suppressions --error-exitcode=1 --quiet -j "$jobs" -I .)
cppcheck "${cppcheck_common[@]}" --library=posix --library=googletest -i toolkit/win32 \
  toolkit app mainwindow worker tools tests/fuzz || status=1
cppcheck "${cppcheck_common[@]}" --library=windows -D_WIN32 toolkit/win32 || status=1

if [[ ! -f $build/compile_commands.json ]]; then
  [[ $build == build/native ]] || { echo "static-analysis.sh: no $build/compile_commands.json" >&2; exit 1; }
  cmake --preset native >/dev/null
fi
mapfile -t files < <(python3 - "$build/compile_commands.json" "$root" <<'PY'
import json, os, re, sys
database, root = sys.argv[1], sys.argv[2]
ours = re.compile(r"(toolkit|mainwindow|worker|tools)/")
seen = set()
for entry in json.load(open(database)):
    path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if ours.match(path) and not path.startswith("toolkit/win32/") and not path.endswith("_test.cpp"):
        seen.add(path)
print("\n".join(sorted(seen)))
PY
)
[[ ${#files[@]} -gt 0 ]] || { echo "static-analysis.sh: no sources in $build/compile_commands.json" >&2; exit 1; }
echo "static-analysis.sh: $(clang-tidy --version | grep -m1 -o 'LLVM version [0-9.]*' || true), ${#files[@]} files + app/potoki.cpp" >&2

# One clang-tidy per file, in parallel; only findings are printed, each file's together.
tidy_one() {
  local output
  if output=$(clang-tidy --quiet "$@" 2>&1); then return 0; fi
  grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^Error while processing' <<<"$output" >&2 || true
  return 1
}
export -f tidy_one
printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" bash -c 'tidy_one -p "$0" "$1"' "$build" || status=1
tidy_one app/potoki.cpp -- -std=c++20 -I "$root" || status=1

if [[ $status -eq 0 ]]; then
  echo "static-analysis.sh: no findings" >&2
else
  echo "static-analysis.sh: findings above" >&2
fi
exit "$status"
