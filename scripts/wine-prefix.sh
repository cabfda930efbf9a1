#!/usr/bin/env bash
# Usage: scripts/wine-prefix.sh DIR [--xvfb] [--win64] [--dpi=N] | DIR --copy-of BASE [--dpi=N] [--arial-narrow=FACE] | --help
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
# Wine's own output goes to DIR/.potoki-prefix.log, shown only if a step fails.
#
# --copy-of BASE makes DIR afresh as a light copy of BASE, a prefix this script prepared: a
# prefix of its own (its own Wine server, registry and C: drive) that takes about 5 MB and a
# tenth of a second, where a new one takes 0.6 GB (1.3 GB for 64 bits) and 5-10 s. Wine's
# installed programs, libraries and data files (*.dll, *.exe, *.nls, ...; nothing writes them
# after wineboot) are hard links to BASE's; everything else is copied, the registry above all,
# which Wine rewrites in place, through a hard link too. DIR's Wine server, if one still runs,
# is ended first. BASE and DIR must be on one file system (else DIR is a full copy). With --dpi=N
# the copy's screen has N DPI, BASE's whatever it had (a second or two more). With
# --arial-narrow=FACE the copy replaces "Arial Narrow" by FACE instead; with --arial-narrow=none
# it replaces it by nothing, as a user's own prefix (the face is then missing, as on a plain
# Windows).
#
# --help prints this and exits.
set -euo pipefail

usage() { sed -n '2p' "$0" | sed 's/^# //' >&2; exit 2; }
[[ ${1:-} != --help && ${1:-} != -h ]] || { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0; }
[[ $# -ge 1 && $# -le 5 && $1 != -* ]] || usage
dir=$1
shift
mode=desktop
arch=win32
dpi=
base=
narrow=
while [[ $# -gt 0 ]]; do
  case $1 in
    --xvfb) mode=xvfb ;;
    --win64) arch=win64 ;;
    --dpi=[1-9]*) dpi=${1#--dpi=}; [[ $dpi =~ ^[0-9]+$ ]] || usage ;;
    --copy-of) [[ $# -ge 2 && $mode$arch == desktopwin32 ]] || usage; base=$2; shift ;;
    --arial-narrow=?*) narrow=${1#--arial-narrow=} ;;
    *) usage ;;
  esac
  shift
done
[[ -z $narrow || -n $base ]] || usage
mkdir -p "$dir"
prefix=$(cd "$dir" && pwd)

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY  # nothing here shows a window

stamp_name=.potoki-prefix

# ---- a light copy of a prepared prefix ------------------------------------------------------------

if [[ -n $base ]]; then
  base=$(cd "$base" && pwd)
  # Wine's installed files, which only wineboot writes.
  linked='.*\.(dll|exe|drv|sys|ocx|cpl|acm|tlb|nls|vxd|ds|ax|com|mod|icm|msstyles|manifest)'
  exec 9>"$base.lock"
  flock -s 9  # BASE is not being prepared meanwhile
  [[ -f $base/$stamp_name ]] || { echo "wine-prefix.sh: $base is not prepared (run $0 $base first)" >&2; exit 1; }
  if [[ -f $prefix/system.reg ]]; then
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    WINEPREFIX=$prefix wineserver -w 2>/dev/null || true
    # The old copy's Wine server folder, named after the prefix's device and inode in the
    # folder under /tmp that the prefix names in its file "wineserver" (the base's, for a copy).
    server_dir=$(cat "$prefix/wineserver" 2>/dev/null || true)
    if [[ $server_dir =~ ^wine-[A-Za-z0-9]+$ ]]; then
      rm -rf "/tmp/$server_dir/server-$(stat -c %D "$prefix")-$(printf '%x' "$(stat -c %i "$prefix")")"
    fi
  fi
  new=$prefix.new
  rm -rf "$new"
  mkdir -p "$new"
  # Directories and symbolic links (dosdevices) as they are, the files linked or copied.
  (cd "$base" && find . -mindepth 1 -type d -printf '%P\0') | (cd "$new" && xargs -0r mkdir -p)
  (cd "$base" && find . -mindepth 1 -type l -printf '%P\0' | xargs -0r cp -P --parents -t "$new")
  how=(--link)
  ln "$base/$stamp_name" "$new/$stamp_name" 2>/dev/null || how=()  # not one file system: a full copy
  rm -f "$new/$stamp_name"
  (cd "$base" && find . -regextype posix-extended -type f -regex "$linked" -printf '%P\0' |
     xargs -0r cp -p "${how[@]}" --parents -t "$new")
  (cd "$base" && find . -regextype posix-extended -type f ! -regex "$linked" -printf '%P\0' |
     xargs -0r cp -p --parents -t "$new")
  echo "$(<"$base/$stamp_name") copy-of=$base${dpi:+ dpi=$dpi}${narrow:+ arial-narrow=$narrow}" >"$new/$stamp_name"
  rm -rf "$prefix"
  mv "$new" "$prefix"
  if [[ -n $dpi$narrow ]]; then
    log=$prefix/.potoki-prefix.log
    export WINEPREFIX=$prefix
    {
      if [[ -n $dpi ]]; then wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f; fi &&
      if [[ $narrow == none ]]; then
        wine reg delete 'HKCU\Software\Wine\Fonts\Replacements' /v 'Arial Narrow' /f
      elif [[ -n $narrow ]]; then
        wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Arial Narrow' /t REG_SZ /d "$narrow" /f
      fi &&
      wineserver -k && wineserver -w
    } >"$log" 2>&1 || { echo "wine-prefix.sh: setting up the copy $prefix failed; its output:" >&2; cat "$log" >&2; exit 1; }
  fi
  exit 0
fi

# ---- creating or updating a prefix ----------------------------------------------------------------

export WINEPREFIX=$prefix WINEARCH=$arch
stamp=$prefix/$stamp_name
log=$prefix/.potoki-prefix.log
wanted="$(wine --version) layout=1 mode=$mode arch=$arch${dpi:+ dpi=$dpi}"

# Two callers (say, a test fixture and scripts/test.sh) may prepare the same prefix at once; copies
# are made from it only while nobody does.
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
: >"$log"

# Runs a Wine step with its output in the log ("configuration ... has been updated" and the like);
# if it fails, shows the log and stops.
quietly() {
  if ! "$@" >>"$log" 2>&1; then
    echo "wine-prefix.sh: '$*' failed in $prefix; its output:" >&2
    cat "$log" >&2
    exit 1
  fi
}

if [[ ! -f $prefix/system.reg ]]; then
  echo "wine-prefix.sh: creating the Wine prefix $prefix" >&2
  quietly wineboot -i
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
cat >"$prefix/drive_c/potoki-prefix.reg" <<EOR
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]
"Arial Narrow"="Liberation Sans Narrow"

[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]
$managed

[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]
$crash_dialog
EOR
quietly wine regedit /S 'C:\potoki-prefix.reg'
if [[ -n $dpi ]]; then
  quietly wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f
fi
# The registry reaches the disk when the server ends; ending it now is quicker than waiting.
quietly wineserver -k
quietly wineserver -w

echo "$wanted" >"$stamp"
