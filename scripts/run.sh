#!/usr/bin/env bash
# Usage: scripts/run.sh [--windows] [--screenshot] [--dpi N] [--help]
#
# By default builds the native program, build/gtk/potoki (the gtk preset, on GTK 3), and runs
# it, installing only what that needs first (scripts/deps.sh --linux: the compiler, CMake, GTK's
# development files, the fonts; without a display also Xvfb and the X tools, --xvfb). With a
# display ($DISPLAY) the window opens there; without one the program runs in a private Xvfb
# display, and a picture of its window goes to build/screenshot.png.
#
#   --windows     builds the Windows program instead (only the program, and the test probe where
#                 a screenshot is taken) and runs it under Wine, in a Wine prefix of its own under
#                 build/ (not ~/.wine). Installs what the machine lacks first (scripts/deps.sh).
#                 With a display ($DISPLAY) the window opens there; the script ends when it is
#                 closed. Without one the program runs in a private Xvfb display instead: once its
#                 window is up, a screenshot goes to build/screenshot.png and the program is closed
#                 again.
#   --screenshot  (Windows program) makes docs/screenshot.png, the README's picture, in a private
#                 Xvfb display: the window after a click on its button, while the box shows the
#                 count on its way to 65535.
#   --dpi N       (Windows program) as if the screen had N DPI (96 is 100 %, 144 is 150 %, 192 is
#                 200 %), in a Wine prefix of its own for that DPI; with --screenshot the picture
#                 is docs/screenshot-Ndpi.png.
#   --help        prints this and exits.
# Jobs: the build preset's count, or $JOBS if set.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

usage() { sed -n '2p' "$0" | sed 's/^# //' >&2; exit 2; }
help() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0; }
picture=
windows=
dpi=
shot=
while [[ $# -gt 0 ]]; do
  case $1 in
    --help|-h) help ;;
    --windows) windows=yes ;;
    --screenshot) shot=1; windows=yes ;;
    --dpi) [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage; dpi=$2; windows=yes; shift ;;
    *) usage ;;
  esac
  shift
done
if [[ -n $shot ]]; then
  picture=docs/screenshot${dpi:+-${dpi}dpi}.png
elif [[ -z ${DISPLAY:-} ]]; then
  picture=build/screenshot.png
fi
# A prefix of its own per DPI; the window is larger, and so is the private display.
suffix=${dpi:+-dpi$dpi}
dpi_option=(${dpi:+--dpi=$dpi})
screen=$((1024 * ${dpi:-96} / 96))x$((768 * ${dpi:-96} / 96))
# The closing hint without a display: the same command, where a display is set.
see_window() {
  local command=scripts/run.sh${windows:+ --windows}${dpi:+ --dpi $dpi}
  cat >&2 <<EOM
run.sh: done. The window's picture is $picture (the program ran without a display and was
        closed again). To see and use the window itself, run
        $command where a display is set (\$DISPLAY: a desktop session, or ssh -X).
        Next: scripts/test.sh runs every test.
EOM
}

if [[ -z $windows ]]; then
  # The native program.
  mkdir -p build
  scripts/deps.sh --linux ${picture:+--xvfb}
  echo "run.sh: configuring and building potoki (preset gtk; output in build/run-build.log)" >&2
  start=$SECONDS
  # Only the program: the tree's tests are left out where their tools are missing (deps.sh
  # --linux-tests installs those).
  { cmake --preset gtk -DPOTOKI_REQUIRE_TESTS=OFF && cmake --build --preset gtk --target potoki ${JOBS:+-j "$JOBS"}; } \
    >build/run-build.log 2>&1 || { tail -n 40 build/run-build.log >&2; echo "run.sh: the build failed (build/run-build.log)" >&2; exit 1; }
  echo "run.sh: built build/gtk/potoki in $((SECONDS - start)) s" >&2
  if [[ -z $picture ]]; then
    echo "run.sh: potoki's window opens on display $DISPLAY; the script ends when it is closed" >&2
    status=0
    build/gtk/potoki || status=$?
    echo "run.sh: potoki ended (exit code $status). Next: scripts/test.sh runs every test." >&2
    exit "$status"
  fi
  echo "run.sh: no display (\$DISPLAY is empty): running potoki in a private Xvfb display for a screenshot" >&2
  # Once its window is mapped and has had a moment to paint, the window's picture; then it ends.
  /usr/bin/python3 tests/e2e-gtk/xsession.py -- bash -c '
    build/gtk/potoki & pid=$!
    for _ in $(seq 300); do xwininfo -root -tree | grep -q "\"Потоки\"" && break; sleep 0.1; done
    sleep 0.5
    import -window root -crop 233x138+349+262 "$0"; status=$?
    kill "$pid"; exit "$status"' "$picture" >build/run.log 2>&1 ||
    { echo "run.sh: the program did not run as it should (its output: build/run.log)" >&2; exit 1; }
  see_window
  exit 0
fi

mkdir -p build
scripts/deps.sh
# The build's output goes to build/run-build.log, shown if it fails.
targets=(potoki)
[[ -n $picture ]] && targets+=(probe)
echo "run.sh: configuring and building ${targets[*]} (preset win32; output in build/run-build.log)" >&2
start=$SECONDS
{ cmake --preset win32 && cmake --build --preset win32 --target "${targets[@]}" ${JOBS:+-j "$JOBS"}; } \
  >build/run-build.log 2>&1 || { tail -n 40 build/run-build.log >&2; echo "run.sh: the build failed (build/run-build.log)" >&2; exit 1; }
echo "run.sh: built build/win32/potoki.exe in $((SECONDS - start)) s" >&2

exe=build/win32/potoki.exe
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
if [[ -z $picture ]]; then
  scripts/wine-prefix.sh "build/wine$suffix" "${dpi_option[@]}"
  echo "run.sh: potoki's window opens on display $DISPLAY; the script ends when it is closed" >&2
  status=0
  WINEPREFIX=$root/build/wine$suffix wine "$exe" || status=$?
  echo "run.sh: potoki ended (exit code $status). Next: scripts/test.sh runs every test." >&2
  exit "$status"
fi

counting=()
if [[ $picture == docs/* ]]; then
  echo "run.sh: running potoki in a private Xvfb display for the README's screenshot, mid-count" >&2
  counting=(--counting)
else
  echo "run.sh: no display (\$DISPLAY is empty): running potoki in a private Xvfb display for a screenshot" >&2
fi
scripts/wine-prefix.sh "build/wine-xvfb$suffix" --xvfb "${dpi_option[@]}"
status=0
python3 tests/e2e/harness.py "$exe" --title "Потоки" --prefix "build/wine-xvfb$suffix" --screen "$screen" \
  --probe build/win32/tests/e2e/probe.exe --logs build/run-logs --screenshot "$picture" "${counting[@]}" ||
  status=$?
if [[ $status -ne 0 ]]; then
  echo "run.sh: the program did not run as it should (exit code $status); its logs are in build/run-logs/" >&2
  exit "$status"
fi
if [[ $picture == build/* ]]; then
  see_window
else
  echo "run.sh: done: $picture shows the window mid-count." >&2
fi
