#!/usr/bin/env bash
# Step 1 of setup-deps.sh: installs those of the Debian packages named that are not installed yet,
# apt-get running as root. Another package install may hold apt's locks, as a cloud machine's first
# boot does while it runs unattended upgrades: each apt-get then waits for the lock it takes, saying
# so and by whom it is held, for at most LARKSPINDLE_APT_LOCK_WAIT seconds (default 600), and fails
# naming the holder past that. apt-get waits for dpkg's lock itself when told to
# (DPkg::Lock::Timeout), though without a word where no terminal reads it; the package lists' lock,
# which `apt-get update` takes, it does not wait for at all.
# Usage: scripts/install-debian-packages.sh PACKAGE...
set -euo pipefail

say() { printf 'setup-deps: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }
sudo_if_needed() { if [ "$(id -u)" = 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else die "need root (or sudo) to run: $*"; fi; }

lock_wait=${LARKSPINDLE_APT_LOCK_WAIT:-600}

# "process N (name)" for the process holding a lock on the file $1 (an fcntl or flock lock, as
# /proc/locks lists them), nothing while none does.
lock_holder() {
  local file=$1 dev inode key pid
  dev=$(stat -c %d "$file" 2>/dev/null) || return 0
  inode=$(stat -c %i "$file")
  # /proc/locks names the file by its device's major and minor numbers, in hex, and its inode.
  key=$(printf '%02x:%02x:%s' $(((dev >> 8) & 0xfff)) $(((dev & 0xff) | ((dev >> 12) & 0xfff00))) "$inode")
  pid=$(awk -v key="$key" '$2 != "->" && $6 == key { print $5; exit }' /proc/locks 2>/dev/null)
  [ -n "$pid" ] && printf 'process %s (%s)' "$pid" "$(cat "/proc/$pid/comm" 2>/dev/null || echo unknown)"
  return 0
}

# Waits until no process holds the lock on $1, at most lock_wait seconds.
wait_for_lock() {
  local file=$1 holder waited=0
  holder=$(lock_holder "$file")
  [ -z "$holder" ] && return 0
  say "waiting up to ${lock_wait} s for the package lock $file, held by $holder (another package install)"
  while [ -n "$holder" ]; do
    [ "$waited" -ge "$lock_wait" ] && die "the package lock $file is still held by $holder after ${lock_wait} s; run this again once that install has finished"
    sleep 1
    waited=$((waited + 1))
    holder=$(lock_holder "$file")
  done
  say "the package lock $file is free after ${waited} s"
}

# apt-get "$@" as root, once the lock it takes is free.
apt_get() {
  if [ "$1" = update ]; then wait_for_lock /var/lib/apt/lists/lock; else wait_for_lock /var/lib/dpkg/lock-frontend; fi
  # Another install may take the lock between the wait and apt-get's own attempt.
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@"
}

# dpkg-query fails when any package is unknown to it, which is the case this step is for.
installed=$( (dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null || true) | awk '/install ok installed/{print $1}')
missing=()
for p in "$@"; do
  grep -qx "$p" <<<"$installed" || missing+=("$p")
done
# Node.js and npm may come from outside Debian (the machine image ships its own): accept those.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=(); for p in "${missing[@]}"; do case "$p" in nodejs|npm) ;; *) filtered+=("$p");; esac; done
  missing=("${filtered[@]}")
fi
[ ${#missing[@]} -eq 0 ] && exit 0
command -v apt-get >/dev/null || die "apt-get not found; install these Debian packages by hand: ${missing[*]}"
say "installing Debian packages: ${missing[*]}"
apt_get update -qq || die "apt-get update failed (is a Debian mirror reachable?)"
apt_get install -y -qq --no-install-recommends "${missing[@]}" || die "apt-get could not install: ${missing[*]}"
