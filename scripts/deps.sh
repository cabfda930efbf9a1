#!/usr/bin/env bash
# Usage: scripts/deps.sh [--bench | --bench-gtk | --linux [--xvfb]] [--dry-run]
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
# installs the missing packages, as root or through sudo, without asking. Before it installs, it
# says how many packages come, the download and the disk space, and names the installed packages
# apt would upgrade with them (newer libraries that the new packages need). On a fresh Debian 12
# that is about 380 packages, 3.7 GB on disk (0.7 GB to download): a minute or two from a fast
# mirror, longer from a slow one. apt's output goes to build/deps.log, which is shown when
# something fails.
#
# --dry-run: says what it would install and upgrade (apt-get -s, from the package lists as they
# are: no `apt-get update`), and changes nothing; root is not needed.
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
  weston  # its tests on Wayland (a headless compositor)
  # the Linux package: the desktop's validators its tests run, dpkg-shlibdeps for the .deb
  desktop-file-utils appstream dpkg-dev
)
linux=
dry_run=
while [[ $# -gt 0 ]]; do
  case $1 in
    --bench) packages+=(gnuplot-nox) ;;
    --bench-gtk)
      linux=yes
      packages=(cmake make g++ pkg-config libgtk-3-dev fonts-liberation fonts-dejavu-core
                xvfb xauth xdotool dbus at-spi2-core gnuplot-nox qtbase5-dev) ;;
    --linux)
      linux=yes
      packages=(cmake make g++ pkg-config libgtk-3-dev fonts-liberation fonts-dejavu-core)
      if [[ ${2:-} == --xvfb ]]; then
        packages+=(xvfb xauth x11-utils imagemagick dbus)
        shift
      fi ;;
    --dry-run) dry_run=yes ;;
    *) sed -n '2p' "$0" | sed 's/^# //' >&2; exit 2 ;;
  esac
  shift
done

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
  [[ -z $dry_run ]] || echo "deps.sh: nothing to install: all ${#packages[@]} packages potoki needs are there" >&2
  exit 0
fi

# What apt would do to install the missing packages, in its own words, without doing it: the
# packages (new ones and upgrades of installed ones) from a simulation, the sizes from an
# answer of no.
apt_plan() {
  local simulation sizes
  simulation=$("${as_root[@]}" apt-get -s install --no-install-recommends "$@" 2>&1) ||
    { echo "deps.sh: apt cannot install them:" >&2; grep -v '^\(Inst\|Conf\) ' <<<"$simulation" >&2; return 1; }
  new=($(awk '/^Inst / && $3 !~ /^\[/ { print $2 }' <<<"$simulation"))
  upgrades=($(awk '/^Inst / && $3 ~ /^\[/ { print $2 }' <<<"$simulation"))
  sizes=$("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o Debug::NoLocking=1 --assume-no install \
    --no-install-recommends "$@" 2>&1 || true)
  size=$(grep -E '^Need to get|^After this operation' <<<"$sizes" | tr '\n' ' ' | sed 's/ $//' || true)
}

if [[ -n $dry_run ]]; then
  as_root=()
  echo "deps.sh: ${#missing[@]} of the ${#packages[@]} packages potoki needs are missing: ${missing[*]}" >&2
  simulated=("${missing[@]}")
  if [[ -n $need_i386 ]]; then
    echo "deps.sh: it would add the i386 architecture (for 32-bit Wine) and update the package lists;" \
      "until then apt knows no i386 package, so what they pull in is left out below" >&2
    simulated=()
    for package in "${missing[@]}"; do [[ $package == *:i386 ]] || simulated+=("$package"); done
  else
    echo "deps.sh: it would update the package lists first; this is what apt says with the lists as they are" >&2
  fi
  new=() upgrades=() size=
  [[ ${#simulated[@]} -eq 0 ]] || apt_plan "${simulated[@]}"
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
apt_plan "${missing[@]}"
echo "deps.sh: installing ${#new[@]} packages${size:+ ($size)}" >&2
if [[ ${#upgrades[@]} -gt 0 ]]; then
  echo "deps.sh: apt upgrades ${#upgrades[@]} installed packages with them (the new ones need their newer versions): ${upgrades[*]}" >&2
fi
quietly apt-get install -y -q --no-install-recommends "${missing[@]}"
echo "deps.sh: done" >&2
