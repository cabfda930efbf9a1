#!/usr/bin/env bash
# Usage: scripts/deps.sh [--bench | --bench-gtk | --linux [--xvfb]]
#
# Installs what building and testing potoki needs on Debian 12: the host and MinGW-w64 compilers,
# CMake, GoogleTest and Google Benchmark, clang's sanitizer and fuzzer run-times, clang-tidy and
# cppcheck, 32-bit Wine, Xvfb and the X tools the end-to-end tests drive it with. --bench also
# installs what only scripts/bench.sh uses (gnuplot-nox, for its plots). --bench-gtk installs
# what scripts/bench-gtk.sh needs besides the linux preset's build: the private display and session
# bus, xdotool, gnuplot-nox, and qtbase5-dev for the Qt 5 peer (bench/gtk/qt_peer.cpp).
# --linux installs only what the native program (the linux preset, build/linux/potoki) needs to be
# built and run, nothing of Wine or MinGW: the compiler, CMake, GTK 3's development files and the
# fonts; --xvfb adds the private display scripts/run.sh takes its screenshot in where there is no
# display. Where a compiler and X are there already, GTK's development files are about 70
# packages, 150 MB on disk (27 MB to download).
#
# Checks first and does nothing when everything is there. Otherwise it says what it will do, adds
# the i386 architecture if the machine lacks it (32-bit Wine), runs `apt-get update` once and
# installs the missing packages, as root or through sudo, without asking. On a fresh Debian 12
# that is about 380 packages, 3.7 GB on disk (0.7 GB to download), a minute or two on a good
# connection. apt's output goes to build/deps.log, which is shown when something fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
  # build
  cmake make g++ clang python3
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686
  libgtest-dev googletest libbenchmark-dev
  # sanitizer and fuzzing run-times for clang (libFuzzer), static analysis
  libclang-rt-14-dev clang-tidy cppcheck
  # running the 32-bit program
  wine wine32:i386 wine64 fonts-wine fonts-liberation fonts-dejavu-core
  # end-to-end tests and screenshots
  xvfb xauth xdotool x11-utils imagemagick icoutils
  # the native program (the linux preset) and its tests through AT-SPI
  pkg-config libgtk-3-dev python3-pyatspi gir1.2-atspi-2.0 at-spi2-core dbus python3-xlib
)
linux=
case ${1:-} in
  --bench) packages+=(gnuplot-nox) ;;
  --bench-gtk)
    linux=yes
    packages=(cmake make g++ pkg-config libgtk-3-dev fonts-liberation fonts-dejavu-core
              xvfb xauth xdotool dbus at-spi2-core gnuplot-nox qtbase5-dev) ;;
  --linux)
    linux=yes
    packages=(cmake make g++ pkg-config libgtk-3-dev fonts-liberation fonts-dejavu-core)
    [[ ${2:-} == --xvfb ]] && packages+=(xvfb xauth x11-utils imagemagick dbus) ;;
  "") ;;
  *) sed -n '2p' "$0" | sed 's/^# //' >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  if [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null) != ii* ]]; then
    missing+=("$package")
  fi
done
need_i386=
if [[ -z $linux ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  need_i386=yes
fi
if [[ ${#missing[@]} -eq 0 && -z $need_i386 ]]; then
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
: >"$log"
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
# What apt would do, in its own words: the number of packages with what they pull in, and the size.
plan=$("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install --assume-no --no-install-recommends \
  "${missing[@]}" 2>&1 || true)
summary=$(grep -E 'newly installed|^Need to get|^After this operation' <<<"$plan" | tr '\n' ' ' || true)
echo "deps.sh: installing: ${summary:-see build/deps.log}" >&2
quietly apt-get install -y -q --no-install-recommends "${missing[@]}"
echo "deps.sh: done" >&2
