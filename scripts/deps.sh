#!/usr/bin/env bash
# Usage: scripts/deps.sh [--linux [--xvfb] | --linux-tests | --bench | --bench-gtk] [--dry-run] [--help]
#
# Installs what building and testing potoki needs on Debian 12, as root or through sudo, without
# asking. Which packages, by mode:
#   (none)         everything scripts/test.sh and scripts/run.sh --windows need: the host and
#                  MinGW-w64 compilers, CMake, GoogleTest and Google Benchmark, clang's sanitizer
#                  and fuzzer run-times, clang-tidy and cppcheck, 32-bit and 64-bit Wine (adding
#                  the i386 architecture), Xvfb and the X tools the end-to-end tests drive the
#                  programs with, GTK 3's development files and the AT-SPI tools of the native
#                  program's tests, the desktop's validators, dpkg-dev and file for the packages.
#                  On a fresh Debian 12 572 packages, 3.9 GB on disk (0.79 GB to download).
#   --linux        only what the native program (the gtk preset's build/gtk/potoki) needs to
#                  be built and started, nothing of Wine or MinGW: the compiler, CMake, GTK 3's
#                  development files and the fonts (scripts/run.sh).
#   --xvfb         with --linux: also the private display, the session bus and the X tools that
#                  scripts/run.sh takes its screenshot with where there is no display.
#   --linux-tests  what the gtk tree's tests need besides: --linux, --xvfb, GoogleTest, the
#                  accessibility bus, pyatspi, python-xlib, xdotool, weston, the desktop's validators
#                  (desktop-file-utils, appstream), dpkg-dev and file for the .deb (cmake --preset
#                  gtk && cmake --build --preset gtk && ctest --preset gtk).
#   --bench        everything, and what only scripts/bench.sh uses (gnuplot-nox, for its plots).
#   --bench-gtk    what scripts/bench-gtk.sh needs: --linux, the private display and session bus,
#                  pyatspi (--ping), xdotool, gnuplot-nox, and qtbase5-dev for the Qt 5 peer
#                  (bench/gtk/qt_peer.cpp).
#   --dry-run      says what it would install and upgrade, and changes nothing; root is not needed.
#                  apt simulates it from the package lists as they are (no `apt-get update`);
#                  where the i386 architecture is still to be added, it first fetches the i386
#                  package lists into a temporary directory of its own (about 10 MB), so that what
#                  32-bit Wine pulls in is counted too.
#   --help         prints this and exits.
#
# Checks first and does nothing when everything is there. Otherwise it says what it will do, adds
# the i386 architecture if the machine lacks it and the mode needs it (32-bit Wine), runs
# `apt-get update` once and installs the missing packages. Before it installs, it says how many
# packages come, the download and the disk space, and names the installed packages apt would
# upgrade with them (newer libraries that the new packages need). apt's output is appended to
# build/deps.log (a dated header for each run), which is shown when something fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() { sed -n '2p' "$0" | sed 's/^# //' >&2; exit 2; }
help() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0; }

# The native program: built and started.
program=(cmake make g++ pkg-config libgtk-3-dev fonts-liberation fonts-dejavu-core)
# Its screenshot without a display: a private X server and session bus (tests/e2e-gtk/xsession.py),
# xwininfo to see the window come, import to take its picture.
session=(python3 xvfb dbus x11-utils imagemagick)
# The gtk tree's tests: the GTK back end's own (GoogleTest), the end-to-end ones (AT-SPI, real X
# input) and those of the installed program and its .deb (the desktop's validators, dpkg-dev).
linux_tests=(libgtest-dev at-spi2-core python3-pyatspi gir1.2-atspi-2.0 python3-xlib xdotool
             desktop-file-utils appstream dpkg-dev file weston)
everything=(
  # build
  cmake make g++ clang python3
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686
  libgtest-dev googletest libbenchmark-dev
  # sanitizer and fuzzing run-times for clang (libFuzzer), static analysis (cppcheck with its
  # posix, gtk, windows and googletest configurations; clang-tidy, which reads the Windows back
  # end through the MinGW-w64 headers above and clang's own)
  libclang-rt-14-dev clang-tidy cppcheck
  # running the 32-bit program
  wine wine32:i386 wine64 fonts-wine fonts-liberation fonts-dejavu-core
  # end-to-end tests and screenshots
  xvfb xauth xdotool x11-utils imagemagick icoutils
  # the native program (the gtk preset) and its tests through AT-SPI
  pkg-config libgtk-3-dev python3-pyatspi gir1.2-atspi-2.0 at-spi2-core dbus python3-xlib
  weston  # its tests on Wayland (a headless compositor)
  # the Linux package: the desktop's validators its tests run, dpkg-shlibdeps for the .deb and
  # file, with which CPack finds the programs dpkg-shlibdeps is to read
  desktop-file-utils appstream dpkg-dev file
)
mode=all
xvfb=
dry_run=
while [[ $# -gt 0 ]]; do
  case $1 in
    --help|-h) help ;;
    --bench) [[ $mode == all ]] || usage; mode=bench ;;
    --bench-gtk) [[ $mode == all ]] || usage; mode=bench-gtk ;;
    --linux) [[ $mode == all ]] || usage; mode=linux ;;
    --linux-tests) [[ $mode == all ]] || usage; mode=linux-tests ;;
    --xvfb) xvfb=yes ;;
    --dry-run) dry_run=yes ;;
    *) usage ;;
  esac
  shift
done
[[ -z $xvfb || $mode == linux ]] || usage
case $mode in
  all) packages=("${everything[@]}") ;;
  bench) packages=("${everything[@]}" gnuplot-nox) ;;
  linux) packages=("${program[@]}"); [[ -z $xvfb ]] || packages+=("${session[@]}") ;;
  linux-tests) packages=("${program[@]}" "${session[@]}" "${linux_tests[@]}") ;;
  bench-gtk) packages=("${program[@]}" python3 xvfb dbus at-spi2-core python3-pyatspi gir1.2-atspi-2.0
                       xdotool gnuplot-nox qtbase5-dev) ;;
esac

missing=()
for package in "${packages[@]}"; do
  if [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null) != ii* ]]; then
    missing+=("$package")
  fi
done
need_i386=
if [[ $mode == all || $mode == bench ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  need_i386=yes
fi
if [[ ${#missing[@]} -eq 0 && -z $need_i386 ]]; then
  [[ -z $dry_run ]] || echo "deps.sh: nothing to install: all ${#packages[@]} packages potoki needs are there" >&2
  exit 0
fi

# What apt would do to install the missing packages, in its own words, without doing it: the
# packages (new ones and upgrades of installed ones) from a simulation, the sizes from an
# answer of no.
apt_plan() {
  local simulation sizes
  simulation=$("${as_root[@]}" apt-get "${apt_options[@]}" -s install --no-install-recommends "$@" 2>&1) ||
    { echo "deps.sh: apt cannot install them:" >&2; grep -v '^\(Inst\|Conf\) ' <<<"$simulation" >&2; return 1; }
  new=($(awk '/^Inst / && $3 !~ /^\[/ { print $2 }' <<<"$simulation"))
  upgrades=($(awk '/^Inst / && $3 ~ /^\[/ { print $2 }' <<<"$simulation"))
  sizes=$("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}" -o Debug::NoLocking=1 --assume-no install \
    --no-install-recommends "$@" 2>&1 || true)
  size=$(grep -E '^Need to get|^After this operation' <<<"$sizes" | tr '\n' ' ' | sed 's/ $//' || true)
}
apt_options=()

if [[ -n $dry_run ]]; then
  as_root=()
  echo "deps.sh: ${#missing[@]} of the ${#packages[@]} packages potoki needs are missing: ${missing[*]}" >&2
  if [[ -n $need_i386 ]]; then
    # apt knows no i386 package until the architecture is added and the lists updated: a private
    # copy of the lists, with the i386 ones fetched into it, lets it count them all the same.
    echo "deps.sh: it would add the i386 architecture (for 32-bit Wine) and update the package lists;" \
      "to count what the i386 packages pull in, it fetches the i386 package lists into a temporary directory" >&2
    lists=$(mktemp -d)
    trap 'rm -rf "$lists"' EXIT
    mkdir -p "$lists/lists/partial" "$lists/cache/archives/partial"
    cp /var/lib/apt/lists/*Release* /var/lib/apt/lists/*_Packages* "$lists/lists/" 2>/dev/null || true
    apt_options=(-o "Dir::State::Lists=$lists/lists" -o "Dir::Cache=$lists/cache" -o Debug::NoLocking=1
                 -o "APT::Architectures::=$(dpkg --print-architecture)" -o APT::Architectures::=i386)
    [[ $(id -u) -ne 0 ]] || apt_options+=(-o APT::Sandbox::User=root)
    apt-get "${apt_options[@]}" update -q >"$lists/update.log" 2>&1 ||
      { echo "deps.sh: fetching the i386 package lists failed:" >&2; tail -n 20 "$lists/update.log" >&2; exit 1; }
  else
    echo "deps.sh: it would update the package lists first; this is what apt says with the lists as they are" >&2
  fi
  new=() upgrades=() size=
  apt_plan "${missing[@]}"
  echo "deps.sh: it would install ${#new[@]} packages: ${new[*]:-none}" >&2
  echo "deps.sh: it would upgrade ${#upgrades[@]} installed packages: ${upgrades[*]:-none}" >&2
  [[ -z $size ]] || echo "deps.sh: apt: $size" >&2
  echo "deps.sh: dry run: nothing was changed" >&2
  exit 0
fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "deps.sh: missing packages (${missing[*]}) and neither root nor sudo" >&2
    exit 1
  fi
  as_root=(sudo)
fi

log=$root/build/deps.log
mkdir -p "$root/build"
echo "==== $(date "+%Y-%m-%d %H:%M:%S %z"): scripts/deps.sh, mode $mode${xvfb:+ with --xvfb}, installing ${missing[*]}" >>"$log"
# Runs a step with its output in the log; on failure shows the log's end and stops.
quietly() {
  if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive "$@" >>"$log" 2>&1; then
    echo "deps.sh: '$*' failed; the end of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

echo "deps.sh: ${#missing[@]} of the ${#packages[@]} packages potoki needs are missing: ${missing[*]}" >&2
if [[ -n $need_i386 ]]; then
  echo "deps.sh: adding the i386 architecture (for 32-bit Wine)" >&2
  quietly dpkg --add-architecture i386
fi
echo "deps.sh: updating the package lists (output in build/deps.log)" >&2
quietly apt-get update -q
apt_plan "${missing[@]}"
echo "deps.sh: installing ${#new[@]} packages${size:+ ($size)}" >&2
if [[ ${#upgrades[@]} -gt 0 ]]; then
  echo "deps.sh: apt upgrades ${#upgrades[@]} installed packages with them (the new ones need their newer versions): ${upgrades[*]}" >&2
fi
quietly apt-get install -y -q --no-install-recommends "${missing[@]}"
echo "deps.sh: done in $SECONDS s" >&2
