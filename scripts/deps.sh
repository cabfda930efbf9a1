#!/usr/bin/env bash
# Installs what building and testing potoki needs on Debian 12: the host and MinGW-w64 compilers,
# CMake, GoogleTest and Google Benchmark, clang's sanitizer and fuzzer run-times, clang-tidy and
# cppcheck, 32-bit Wine, Xvfb and the X tools the end-to-end tests drive it with. Checks first
# and does nothing when everything is there; otherwise runs `apt-get update` once and installs the
# missing packages, as root or through sudo, without asking.
set -euo pipefail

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

echo "deps.sh: installing ${missing[*]}" >&2
if [[ -n $need_i386 ]]; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
