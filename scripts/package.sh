#!/usr/bin/env bash
# Usage: scripts/package.sh [--linux | --windows] [--output DIR] [--help]
#
# Makes the packages of potoki, each with CPack from its build tree (cmake/packaging.cmake),
# configuring and building the program there first as its preset says:
#   potoki_<version>_<arch>.deb     the Linux program (preset gtk): the program, its desktop file,
#                                   icons and AppStream metadata, the licence and README; its
#                                   dependencies worked out by dpkg-shlibdeps
#   potoki-<version>-win32.zip      the 32-bit Windows program (preset win32): potoki.exe,
#                                   README.md, LICENSE.txt in one folder
#   potoki-<version>-win64.zip      the same, 64-bit (preset win64)
# each with a .sha256 file beside it, in build/packages (or DIR). The version is the project's
# (CMakeLists.txt, project(VERSION)).
#
# Options:
#   --linux        only the .deb
#   --windows      only the two ZIPs
#   --output DIR   put the packages in DIR instead of build/packages
#   -h, --help     show this and exit
#
# Needs what scripts/deps.sh installs (MinGW-w64 for the ZIPs; GTK 3's development files and
# dpkg-dev, for dpkg-shlibdeps, for the .deb). Configure output goes to build/<preset>-configure.log,
# the build's and CPack's to build/<preset>-package.log, shown only if a step fails. $JOBS, if set,
# is the build's job count. ctest --preset gtk -L install (and the same for win32, win64)
# checks what the packages hold.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }

presets=(gtk win32 win64)
output=$root/build/packages
while [[ $# -gt 0 ]]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --linux) presets=(gtk) ;;
    --windows) presets=(win32 win64) ;;
    --output)
      [[ $# -ge 2 ]] || { echo "package.sh: --output needs a directory" >&2; exit 2; }
      output=$2
      shift ;;
    --output=*) output=${1#--output=} ;;
    *) echo "package.sh: unknown option $1 (scripts/package.sh --help lists them)" >&2; sed -n '2p' "$0" | sed 's/^# //' >&2; exit 2 ;;
  esac
  shift
done

# What each preset needs beyond CMake.
missing=()
for preset in "${presets[@]}"; do
  case $preset in
    gtk) tools=(g++ pkg-config dpkg-shlibdeps dpkg-deb file) ;;
    win32) tools=(i686-w64-mingw32-g++ g++) ;;
    win64) tools=(x86_64-w64-mingw32-g++ g++) ;;
  esac
  for tool in cmake cpack "${tools[@]}"; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "package.sh: missing $(printf '%s\n' "${missing[@]}" | sort -u | tr '\n' ' ')(scripts/deps.sh installs them)" >&2
  exit 1
fi

mkdir -p build "$output"
output=$(cd "$output" && pwd)
made=()
for preset in "${presets[@]}"; do
  log=build/$preset-package.log
  tree=build/$preset
  echo "package.sh: $preset: building the program in $tree" >&2
  cmake --preset "$preset" >"build/$preset-configure.log" 2>&1 || { cat "build/$preset-configure.log" >&2; exit 1; }
  cmake --build --preset "$preset" --target potoki ${JOBS:+-j "$JOBS"} >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
  echo "package.sh: $preset: packaging with CPack" >&2
  rm -rf "$tree/cpack"
  cpack --config "$tree/CPackConfig.cmake" -B "$root/$tree/cpack" >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }
  for file in "$tree"/cpack/potoki[-_]*; do
    [[ -f $file ]] || continue
    mv -f "$file" "$output/"
    [[ $file == *.sha256 ]] || made+=("$output/$(basename "$file")")
  done
  rm -rf "$tree/cpack"
done

echo "package.sh: made ${#made[@]} packages in $output:" >&2
for file in "${made[@]}"; do
  echo "  $(basename "$file") ($(du -k "$file" | cut -f1) KiB)" >&2
done
