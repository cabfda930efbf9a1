#!/usr/bin/env bash
# Builds potoki and runs it under Wine, in a Wine prefix of its own under build/ (not ~/.wine).
# With a display ($DISPLAY) the window opens there. Without one the program runs in a private
# Xvfb display instead: once its window is up, a screenshot goes to build/screenshot.png and the
# program is closed again.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

scripts/deps.sh
cmake --preset win32
cmake --build --preset win32 -j "$(nproc)"

exe=build/win32/potoki.exe
prefix=build/wine
export WINEPREFIX=$root/$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
if [[ -n ${DISPLAY:-} ]]; then
  scripts/wine-prefix.sh "$prefix"
  exec wine "$exe"
fi
echo "No display: running potoki in Xvfb for a screenshot."
scripts/wine-prefix.sh "$prefix" --xvfb
exec python3 tests/e2e/harness.py "$exe" --title "Потоки" --prefix "$prefix" \
  --probe build/win32/tests/e2e/probe.exe --logs build/run-logs --screenshot build/screenshot.png
