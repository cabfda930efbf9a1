#!/usr/bin/env bash
# Usage: scripts/fresh-root.sh [--only NAMES] [--root DIR] [--keep] [--reuse] [--mirror URL] [--security URL] [--help]
#
# Tries the README's commands as a newcomer meets them, on a fresh Debian 12. As root, it makes a
# Debian 12 (bookworm) minbase root with debootstrap (installing debootstrap with apt-get where it
# is missing), with only git and ca-certificates added, and the package sources of a fresh
# installation (bookworm, bookworm-updates, bookworm-security). It clones this checkout's HEAD
# into it (/root/potoki; what is not committed is not there) and runs the README's commands there,
# one after the other in the README's order, as root in a chroot with /proc, /dev, /dev/pts and
# /sys mounted (unmounted again at the end, whatever happens) and no display. Each command's output
# is shown as it comes and kept in build/fresh-root-logs/ROOT/NAME.log (ROOT: the root's
# directory name); after it come its exit status, how long it took, how many lines it printed,
# how many packages it installed, their download (the archives apt fetched) and the disk it took:
# the packages' own size as dpkg counts it, and the root's growth in all (build/ included). A
# table of all the commands ends the run. It downloads packages (several GB for all the
# commands): CI does not run it.
#
# The commands, by name, in the README's order:
#   run      scripts/run.sh
#   linux    scripts/deps.sh --linux-tests && cmake --preset gtk && cmake --build --preset gtk
#            && ctest --preset gtk
#   windows  scripts/run.sh --windows
#   test     scripts/test.sh
# and, only when named:
#   deb        the .deb as a user gets it: this checkout's package, made here on the host first
#              (scripts/package.sh --linux, into build/packages), is installed into the root with
#              apt-get install ./potoki_....deb and nothing else; the installed program answers
#              --version and lacks no library (ldd). Only then come Xvfb and the X tools, for the
#              picture alone: the installed program is started on a private display and its
#              window's picture goes to build/fresh-root-logs/ROOT/deb.png. Give it a root of its
#              own (--root), or put it first: the other commands install what it must not find.
#   dry-run    scripts/deps.sh --dry-run (what it says it would install, to compare with what
#              windows or test then install)
#   bench-gtk  scripts/bench-gtk.sh --runs 1 --cases write,ours1,qt1 (one short round)
# $JOBS, if set, goes into the root with them (the scripts' job count).
#
#   --only NAMES   only these commands, comma-separated, in the order given (--only test,
#                  --only windows,run); default run,linux,windows,test
#   --root DIR     where the root is made (default build/fresh-root)
#   --keep         keeps the root at the end (default: it is removed)
#   --reuse        runs in the root DIR holds already (one kept with --keep), as it is, without a
#                  new debootstrap: the clone is brought to this checkout's HEAD, its build/ stays
#   --mirror URL   Debian's mirror (default http://deb.debian.org/debian)
#   --security URL the security updates' mirror (default http://deb.debian.org/debian-security)
#   --help         prints this and exits
set -euo pipefail
source=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() { sed -n '2p' "$0" | sed 's/^# //' >&2; exit 2; }
help() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0; }

declare -A commands=(
  [run]="scripts/run.sh"
  [linux]="scripts/deps.sh --linux-tests && cmake --preset gtk && cmake --build --preset gtk && ctest --preset gtk"
  [windows]="scripts/run.sh --windows"
  [test]="scripts/test.sh"
  [deb]="bash /root/deb-check.sh"
  [dry-run]="scripts/deps.sh --dry-run"
  [bench-gtk]="scripts/bench-gtk.sh --runs 1 --cases write,ours1,qt1"
)
only=run,linux,windows,test
root=$source/build/fresh-root
keep=
reuse=
mirror=http://deb.debian.org/debian
security=http://deb.debian.org/debian-security
while [[ $# -gt 0 ]]; do
  case $1 in
    --help|-h) help ;;
    --only) [[ $# -ge 2 ]] || usage; only=$2; shift ;;
    --root) [[ $# -ge 2 ]] || usage; root=$2; shift ;;
    --keep) keep=yes ;;
    --reuse) reuse=yes ;;
    --mirror) [[ $# -ge 2 ]] || usage; mirror=$2; shift ;;
    --security) [[ $# -ge 2 ]] || usage; security=$2; shift ;;
    *) usage ;;
  esac
  shift
done
IFS=, read -r -a names <<<"$only"
[[ ${#names[@]} -gt 0 ]] || usage
for name in "${names[@]}"; do
  [[ -n ${commands[$name]:-} ]] || { echo "fresh-root.sh: no command '$name' (run, linux, windows, test, deb, dry-run, bench-gtk)" >&2; exit 2; }
done
if [[ $(id -u) -ne 0 ]]; then
  echo "fresh-root.sh: makes and enters a chroot: run it as root" >&2
  exit 1
fi
mkdir -p "$(dirname "$root")"
root=$(cd "$(dirname "$root")" && pwd)/$(basename "$root")
logs=$source/build/fresh-root-logs/$(basename "$root")
mkdir -p "$logs"
say() { echo "fresh-root.sh: $*" >&2; }

# Sizes as apt gives them (MB = 1000000 bytes).
human() { awk -v b="$1" 'BEGIN { if (b < 0) { s = "-"; b = -b } else s = ""
  if (b >= 1e9) printf "%s%.2f GB", s, b / 1e9; else printf "%s%.0f MB", s, b / 1e6 }'; }
duration() { local s=$1; if ((s >= 60)); then echo "$((s / 60)) min $((s % 60)) s"; else echo "$s s"; fi; }

# --- The mounts, and their end ----------------------------------------------------------------
mounted=()
mount_in() {  # mount_in <target in the root> <mount arguments...>
  local target=$root/$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}
leave() {
  local pid link target i
  # What the commands left running in the root (a display server, a Wine server, a bus) ends first.
  for link in /proc/[0-9]*/root; do
    pid=${link#/proc/}; pid=${pid%/root}
    [[ $(readlink "$link" 2>/dev/null) == "$root" ]] && kill -9 "$pid" 2>/dev/null || true
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    target=${mounted[i]}
    umount -R "$target" 2>/dev/null || umount -R -l "$target" 2>/dev/null || say "could not unmount $target"
  done
  mounted=()
}
still_mounted() { awk -v r="$root/" 'index($2 "/", r) == 1 { found = 1 } END { exit !found }' /proc/self/mounts; }
finish() {
  local status=$?
  leave
  if [[ -z $keep && -f $root/.potoki-fresh-root && -z $reuse_failed ]]; then
    if still_mounted; then
      say "something is still mounted under $root: not removing it"
    else
      say "removing $root (--keep keeps it)"
      rm -rf --one-file-system "$root"
    fi
  fi
  exit "$status"
}
reuse_failed=
trap finish EXIT
trap 'exit 130' INT TERM

# --- The package, made on the host ----------------------------------------------------------
package=
if [[ " ${names[*]} " == *" deb "* ]]; then
  say "making this checkout's .deb on the host (scripts/package.sh --linux; output in $logs/package.log)"
  "$source/scripts/package.sh" --linux >"$logs/package.log" 2>&1 ||
    { tail -n 20 "$logs/package.log" >&2; say "making the .deb failed ($logs/package.log)"; exit 1; }
  package=$(ls -t "$source"/build/packages/potoki_*.deb | head -n 1)
fi

# --- The root ---------------------------------------------------------------------------------
head=$(git -C "$source" rev-parse HEAD)
[[ -z $(git -C "$source" status --porcelain --untracked-files=no) ]] ||
  say "note: the checkout has changes that are not committed; the root gets HEAD ($head) without them"
prepare_start=$SECONDS
if [[ -n $reuse ]]; then
  if [[ ! -f $root/.potoki-fresh-root || ! -d $root/root/potoki/.git ]]; then
    reuse_failed=yes
    say "--reuse: $root holds no root made by this script"
    exit 1
  fi
  say "reusing the root in $root"
else
  if still_mounted; then
    reuse_failed=yes
    say "something is mounted under $root: not touching it"
    exit 1
  fi
  # Only a root this script made (its mark) or an empty directory is made afresh.
  if [[ -d $root && ! -f $root/.potoki-fresh-root && -n $(ls -A "$root") ]]; then
    reuse_failed=yes
    say "$root is not empty and not a root made by this script: not touching it"
    exit 1
  fi
  rm -rf --one-file-system "$root"
  if ! command -v debootstrap >/dev/null; then
    say "installing debootstrap"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap >/dev/null 2>&1 ||
      { apt-get update -q >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap >/dev/null; }
  fi
  mkdir -p "$root"
  touch "$root/.potoki-fresh-root"
  say "making a Debian 12 minbase root with git and ca-certificates in $root (debootstrap, from $mirror)"
  debootstrap --variant=minbase --include=git,ca-certificates bookworm "$root" "$mirror" >"$logs/debootstrap.log" 2>&1 ||
    { tail -n 20 "$logs/debootstrap.log" >&2; say "debootstrap failed ($logs/debootstrap.log)"; exit 1; }
  # The package sources of a fresh installation.
  cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
if [[ -d $root/root/potoki/.git ]]; then
  git -C "$root/root/potoki" fetch -q "$source" HEAD
  git -C "$root/root/potoki" checkout -q --detach "$head"
else
  say "cloning $source at $head into the root's /root/potoki"
  git clone -q --no-checkout "$source" "$root/root/potoki"
  git -C "$root/root/potoki" cat-file -e "$head^{commit}" 2>/dev/null || git -C "$root/root/potoki" fetch -q "$source" HEAD
  git -C "$root/root/potoki" checkout -q --detach "$head"
fi

mount_in proc -t proc proc
mount_in sys --rbind /sys
mount --make-rslave "$root/sys"
mount_in dev --bind /dev
mount_in dev/pts --bind /dev/pts
mount_in dev/shm -t tmpfs -o mode=1777,nosuid,nodev shm

# As root in the root, with a fresh login's environment: no display, no session bus.
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin ${JOBS:+JOBS=$JOBS} "$@"
}
if [[ -z $reuse ]]; then
  say "updating the root's package lists, as on a fresh installation"
  in_root apt-get update -q >"$logs/apt-update.log" 2>&1 ||
    { tail -n 20 "$logs/apt-update.log" >&2; say "apt-get update failed in the root"; exit 1; }
  in_root apt-get clean
fi
if [[ -n $package ]]; then
  cp "$package" "$root/root/$(basename "$package")"
  # What the deb command runs in the root: the package alone first, the picture's tools after.
  cat >"$root/root/deb-check.sh" <<EOF
set -eu
export DEBIAN_FRONTEND=noninteractive
cd /root
echo "deb: installing ./$(basename "$package") with what it depends on, and nothing else"
apt-get install -y -q ./$(basename "$package") >/root/deb-install.log 2>&1 || { tail -n 20 /root/deb-install.log; exit 1; }
grep -E '^(Need to get|After this operation|[0-9]+ upgraded)' /root/deb-install.log || true
echo "deb: installed: \$(dpkg-query -W -f '\${Package} \${Version}' potoki)"
potoki --version
if ldd /usr/bin/potoki | grep 'not found'; then echo "deb: libraries missing"; exit 1; fi
echo "deb: every library the program needs is there (ldd)"
dpkg -L potoki | grep -E '^/usr/(bin|share/(applications|metainfo|icons))/.*[^/]\$' || true
echo "deb: now, for the picture only: Xvfb and the X tools"
apt-get install -y -q --no-install-recommends xvfb x11-apps x11-utils >/root/deb-x.log 2>&1 || { tail -n 20 /root/deb-x.log; exit 1; }
Xvfb :41 -screen 0 640x480x24 -nolisten tcp >/root/xvfb.log 2>&1 &
xvfb=\$!
trap 'kill \$xvfb 2>/dev/null || true' EXIT
for i in \$(seq 50); do xwininfo -display :41 -root >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=:41 potoki &
program=\$!
for i in \$(seq 100); do
  xwininfo -display :41 -root -tree 2>/dev/null | grep -q 'io.github.potoki.potoki' && break
  sleep 0.1
done
xwininfo -display :41 -root -tree | grep 'io.github.potoki.potoki' || { echo "deb: no window came"; exit 1; }
sleep 1
xwd -display :41 -root -silent -out /root/deb.xwd
kill \$program
wait \$program 2>/dev/null || true
echo "deb: the installed program's window: /root/deb.xwd"
EOF
fi
say "the root is ready after $(duration $((SECONDS - prepare_start)))"

# --- The measures -----------------------------------------------------------------------------
packages() { in_root dpkg-query -W -f '${db:Status-Abbrev}\n' | grep -c '^ii' || true; }
package_bytes() { in_root dpkg-query -W -f '${db:Status-Abbrev} ${Installed-Size}\n' | awk '/^ii/ { s += $2 } END { printf "%.0f", s * 1024 }'; }
archive_bytes() { find "$root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s }'; }
root_bytes() { du -sx --block-size=1 "$root" | cut -f1; }

say "the root before: $(packages) packages, $(human "$(package_bytes)") of them on disk, $(human "$(root_bytes)") in all;" \
  "$(nproc) processors${JOBS:+, JOBS=$JOBS}"
rows=()
overall=0
for name in "${names[@]}"; do
  command=${commands[$name]}
  before_packages=$(packages)
  before_package_bytes=$(package_bytes)
  in_root apt-get clean
  before_root=$(root_bytes)
  echo "==== fresh-root.sh: $name: $command" >&2
  start=$(date +%s.%N)
  set +e
  in_root /bin/bash -c "cd /root/potoki && $command" </dev/null 2>&1 | tee "$logs/$name.log"
  status=${PIPESTATUS[0]}
  set -e
  took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }')
  lines=$(wc -l <"$logs/$name.log")
  download=$(archive_bytes)
  in_root apt-get clean
  new_packages=$(($(packages) - before_packages))
  package_disk=$(($(package_bytes) - before_package_bytes))
  root_disk=$(($(root_bytes) - before_root))
  build=0
  [[ ! -d $root/root/potoki/build ]] || build=$(du -sx --block-size=1 "$root/root/potoki/build" | cut -f1)
  summary="exit $status, $(duration "$took"), $lines lines, $new_packages packages, download $(human "$download"),"
  summary+=" disk: packages $(human "$package_disk"), the root $(human "$root_disk") more (build/ now $(human "$build"))"
  echo "==== fresh-root.sh: $name: $summary" >&2
  rows+=("$(printf '%-8s %4s  %-12s %6s %9s  %10s  %13s  %10s' "$name" "$status" "$(duration "$took")" "$lines" \
    "$new_packages" "$(human "$download")" "$(human "$package_disk")" "$(human "$root_disk")")")
  [[ $status -eq 0 ]] || overall=1
  if [[ $name == deb && -f $root/root/deb.xwd ]]; then
    if command -v convert >/dev/null; then
      convert "xwd:$root/root/deb.xwd" "$logs/deb.png" && say "the installed program's window: $logs/deb.png"
    else
      cp "$root/root/deb.xwd" "$logs/deb.xwd" && say "the installed program's window: $logs/deb.xwd (ImageMagick makes a PNG of it)"
    fi
  fi
done

{
  echo
  echo "fresh-root.sh: Debian 12 minbase with git and ca-certificates, $head, $(nproc) processors${JOBS:+, JOBS=$JOBS}"
  printf '%-8s %4s  %-12s %6s %9s  %10s  %13s  %10s\n' command exit time lines packages download "disk:packages" "disk:root"
  printf '%s\n' "${rows[@]}"
  echo "(the commands' output: $logs/)"
} >&2
exit "$overall"
