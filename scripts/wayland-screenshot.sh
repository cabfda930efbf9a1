#!/usr/bin/env bash
# Usage: scripts/wayland-screenshot.sh [--help] [--counting] [FILE]
#
# Takes a picture of the native program's window on Wayland: builds build/gtk/potoki (the gtk
# preset), runs it on a private headless Weston (the pixman renderer, --debug: what
# weston-screenshooter needs) in a private session bus, takes the compositor's output with
# weston-screenshooter, and cuts it to the window with the title bar GTK draws there (the desktop
# is black and has no panel, so ImageMagick's -trim finds it). The headless compositor has no
# seat: the window is drawn as one without the focus.
#
#   --counting  click "Старт потока" first (through AT-SPI) and take the picture while the box
#               counts
#   FILE        where the picture goes (default build/screenshot-wayland.png)
#
# Needs weston, ImageMagick and the end-to-end tests' Python modules (scripts/deps.sh installs them).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

counting=
picture=build/screenshot-wayland.png
while [[ $# -gt 0 ]]; do
  case $1 in
    --help|-h) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    --counting) counting=yes ;;
    -*) sed -n '2p' "$0" | sed 's/^# //' >&2; exit 2 ;;
    *) picture=$1 ;;
  esac
  shift
done
for tool in weston weston-screenshooter convert; do
  command -v "$tool" >/dev/null || { echo "wayland-screenshot.sh: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done

mkdir -p build "$(dirname "$picture")"
echo "wayland-screenshot.sh: building potoki (preset gtk; output in build/run-build.log)" >&2
{ cmake --preset gtk && cmake --build --preset gtk --target potoki ${JOBS:+-j "$JOBS"}; } >build/run-build.log 2>&1 ||
  { tail -n 40 build/run-build.log >&2; echo "wayland-screenshot.sh: the build failed (build/run-build.log)" >&2; exit 1; }

shot=$(mktemp -d)
trap 'rm -rf "$shot"' EXIT
POTOKI_BIN=build/gtk/potoki E2E_ARTIFACTS=$shot /usr/bin/python3 tests/e2e-gtk/xsession.py --no-display -- \
  /usr/bin/python3 -c '
import sys, time
sys.path.insert(0, "tests/e2e-gtk")
import harness
desktop = "[shell]\nbackground-color=0xff000000\npanel-position=none\n"
with harness.WaylandSession("wayland", config=desktop) as s:
    frame, box, label, button = s.main_window()
    if sys.argv[1]:
        s.press(button)
        harness.wait_for("the count on its way", lambda: int(harness.whole_text(box) or 0) > 1000)
    else:
        time.sleep(0.5)  # its first frame on the screen
    if not s.screenshot("window"):
        raise SystemExit("weston-screenshooter took no picture")
' "$counting" >build/run.log 2>&1 ||
  { echo "wayland-screenshot.sh: the program did not run as it should (build/run.log)" >&2; exit 1; }
convert "$shot/wayland-window.png" -fuzz 1% -trim +repage "$picture"
echo "wayland-screenshot.sh: the window's picture is $picture" >&2
