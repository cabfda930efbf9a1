#!/usr/bin/env bash
# Usage: scripts/deps.sh [--bench]
#
# Installs what building and testing potoki needs on Debian 12: the host and MinGW-w64 compilers,
# CMake, GoogleTest and Google Benchmark, clang's sanitizer and fuzzer run-times, clang-tidy and
# cppcheck, 32-bit Wine, Xvfb and the X tools the end-to-end tests drive it with. --bench also
# installs what only scripts/bench.sh uses (gnuplot-nox, for its plots).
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
)
case ${1:-} in
  --bench) packages+=(gnuplot-nox) ;;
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
if ! dpkg --print-foreign-architectures | grep -qx i386; then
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
