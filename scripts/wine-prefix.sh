#!/usr/bin/env bash
# Usage: scripts/wine-prefix.sh DIR [--xvfb] [--win64] [--dpi=N]
#
# Creates or updates the Wine prefix DIR for running and testing potoki, a 32-bit one, or with
# --win64 a 64-bit one (it runs the 64-bit build; wine64 must be installed):
#   - Wine's own fonts (fonts-wine: Tahoma, Marlett for the caption buttons, ...) linked into
#     C:\windows\Fonts, where this Wine looks for them;
#   - "Arial Narrow" replaced by the metric-compatible Liberation Sans Narrow, so that texts laid
#     out for it fit their place;
#   - with --xvfb (a display without a window manager, as in the tests): Wine draws the window
#     frames itself and places windows where they ask to be (X11 Driver "Managed" = "N"), and a
#     crashing program ends at once instead of waiting in Wine's crash dialog. Without --xvfb
#     these are left at Wine's defaults, for a desktop that has a window manager;
#   - with --dpi=N: the screen's DPI is N (HKCU\Control Panel\Desktop LogPixels; 96 is 100 %,
#     144 is 150 %), for every program started in the prefix from then on.
# Idempotent and quick when DIR is already set up the same way (a stamp file records how).
set -euo pipefail

usage() { echo "usage: $0 DIR [--xvfb] [--win64] [--dpi=N]" >&2; exit 2; }
[[ $# -ge 1 && $# -le 4 ]] || usage
dir=$1
shift
mode=desktop
arch=win32
dpi=
for option in "$@"; do
  case $option in
    --xvfb) mode=xvfb ;;
    --win64) arch=win64 ;;
    --dpi=[1-9]*) dpi=${option#--dpi=}; [[ $dpi =~ ^[0-9]+$ ]] || usage ;;
    *) usage ;;
  esac
done
mkdir -p "$dir"
prefix=$(cd "$dir" && pwd)

export WINEPREFIX=$prefix WINEARCH=$arch WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY  # nothing here shows a window

stamp=$prefix/.potoki-prefix
wanted="$(wine --version) layout=1 mode=$mode arch=$arch${dpi:+ dpi=$dpi}"

# Two callers (say, a test fixture and scripts/test.sh) may prepare the same prefix at once.
exec 9>"$prefix.lock"
flock 9
if [[ -f $stamp && $(<"$stamp") == "$wanted" ]]; then
  exit 0
fi
# A prefix's architecture is fixed when it is made.
if [[ -f $prefix/system.reg ]] && ! grep -qx "#arch=$arch" "$prefix/system.reg"; then
  echo "wine-prefix.sh: $prefix is not a $arch prefix; remove it or choose another folder" >&2
  exit 1
fi
rm -f "$stamp"

if [[ ! -f $prefix/system.reg ]]; then
  echo "wine-prefix.sh: creating the Wine prefix $prefix" >&2
  wineboot -i
fi

fonts=$prefix/drive_c/windows/Fonts
mkdir -p "$fonts"
for font in /usr/share/wine/fonts/*; do
  [[ -e $font && ! -e $fonts/${font##*/} ]] && ln -s "$font" "$fonts/"
done

if [[ $mode == xvfb ]]; then
  managed='"Managed"="N"'
  crash_dialog='"ShowCrashDialog"=dword:00000000'
else
  managed='"Managed"=-'
  crash_dialog='"ShowCrashDialog"=-'
fi
cat >"$prefix/drive_c/potoki-prefix.reg" <<EOF
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]
"Arial Narrow"="Liberation Sans Narrow"

[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]
$managed

[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]
$crash_dialog
EOF
wine regedit /S 'C:\potoki-prefix.reg'
if [[ -n $dpi ]]; then
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
fi
# The registry reaches the disk when the server ends; ending it now is quicker than waiting.
wineserver -k
wineserver -w

echo "$wanted" >"$stamp"
