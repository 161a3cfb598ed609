#!/usr/bin/env bash
# Runs ./test on a fresh Debian bookworm that has only what the project
# installs, so a package the build needs but scripts/deps.sh forgets fails
# here instead of on a user's machine.
#
#   scripts/clean-room.sh [-c CACHE] [-v] [COMMIT]
#
# COMMIT (default HEAD) of this repository is cloned into a copy of a minimal
# Debian root (debootstrap --variant=minbase, made once and kept in CACHE,
# default /var/cache/ftok-clean-room), and ./test runs there as root in a
# chroot, with the environment of a login shell and nothing of the caller's.
# Downloaded packages are kept in CACHE for the next run. The output goes to
# CACHE/test.log (-v: also to the terminal); on failure its end is shown and
# the root is kept in CACHE/run for a look inside. Needs root; exit status is
# ./test's.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  exec sudo -- "$0" "$@"
fi
cache=/var/cache/ftok-clean-room
verbose=0
while getopts c:vh option; do
  case $option in
    c) cache=$OPTARG ;;
    v) verbose=1 ;;
    *) sed -n '2,16s/^# \{0,1\}//p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -le 1 ] || { echo "usage: $0 [-c CACHE] [-v] [COMMIT]" >&2; exit 2; }

repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse --verify --quiet "${1:-HEAD}^{commit}") \
  || { echo "$0: no commit ${1:-HEAD} in $repo" >&2; exit 2; }
cache=$(mkdir -p "$cache" && cd "$cache" && pwd -P)
base=$cache/base
root=$cache/run
log=$cache/test.log
say() { echo "clean-room: $*"; }
mount_in() {  # mount_in TARGET MOUNT-ARGUMENTS...
  mkdir -p "$root$1"
  mount "${@:2}" "$root$1"
}
# Unmounts everything under DIR, deepest first, then deletes DIR, so that
# nothing of the host mounted there (/dev, the package cache) goes with it.
unmount_under() {
  local target
  for target in $(awk -v dir="$1/" 'index($2, dir) == 1 { print $2 }' /proc/self/mounts | sort -r); do
    umount "$target" 2>/dev/null || umount -l "$target"
  done
  if awk -v dir="$1/" 'index($2, dir) == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
    echo "$0: cannot unmount everything under $1" >&2
    return 1
  fi
}
remove() {
  unmount_under "$1" && rm -rf --one-file-system "$1"
}

# One run at a time per cache: they share the root and the package cache.
exec 9>"$cache/lock"
flock -n 9 || { say "waiting for another run on $cache"; flock 9; }

if [ ! -x "$base/bin/sh" ]; then
  if ! command -v debootstrap >/dev/null; then
    say "installing debootstrap"
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap; } \
      >"$cache/apt.log" 2>&1 || { cat "$cache/apt.log" >&2; exit 1; }
  fi
  say "making the Debian bookworm root (once; log in $cache/debootstrap.log)"
  remove "$base.tmp"
  if ! debootstrap --variant=minbase bookworm "$base.tmp" >"$cache/debootstrap.log" 2>&1; then
    tail -n 20 "$cache/debootstrap.log" >&2
    exit 1
  fi
  # As a Debian installation has them: point releases and security updates.
  cat >"$base.tmp/etc/apt/sources.list" <<'EOF'
deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
  # Packages installed in a chroot must not start services on the host.
  printf '#!/bin/sh\nexit 101\n' >"$base.tmp/usr/sbin/policy-rc.d"
  chmod +x "$base.tmp/usr/sbin/policy-rc.d"
  mv "$base.tmp" "$base"
fi

cleanup() {
  local status=$? pid
  set +e
  # Whatever the tests left running in the root (a server, a worker) goes
  # first, or its open files keep the mounts busy.
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] && kill -KILL "$pid" 2>/dev/null
  done
  if [ "$status" -eq 0 ]; then
    remove "$root"
  else
    unmount_under "$root" && [ -d "$root" ] && say "the root is kept in $root"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say "copying the Debian root"
remove "$root"
cp -a "$base" "$root"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
mount_in /proc -t proc proc
mount_in /sys -t sysfs sysfs
mount_in /dev --bind /dev
mount_in /dev/pts --bind /dev/pts
mount_in /dev/shm -t tmpfs tmpfs
mkdir -p "$cache/archives"
mount_in /var/cache/apt/archives --bind "$cache/archives"

say "testing $(git -C "$repo" log -1 --format='%h %s' "$commit")"
git clone --quiet --no-checkout "$repo" "$root/root/ftok"
git -C "$root/root/ftok" -c advice.detachedHead=false checkout --quiet "$commit"

run=(chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb
     PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
     /bin/sh -c 'cd /root/ftok && exec ./test')
status=0
if [ "$verbose" = 1 ]; then
  "${run[@]}" </dev/null 2>&1 | tee "$log" || status=${PIPESTATUS[0]}
else
  "${run[@]}" </dev/null >"$log" 2>&1 || status=$?
fi
if [ "$status" -eq 0 ]; then
  say "passed ($(grep -E 'tests passed' "$log" | tail -n 1); log in $log)"
else
  [ "$verbose" = 1 ] || tail -n 60 "$log"
  say "FAILED with status $status (log in $log)"
fi
exit "$status"
