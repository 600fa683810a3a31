#!/usr/bin/env bash
# Runs a command as an ordinary user, with a HOME and a TMPDIR of its own, so
# that the tests meet the permissions a user meets (root passes every check of
# a file's mode). Run by root, the command runs as VOSKAR_TEST_USER (default
# nobody) through setpriv, without root's groups; run by anyone else, it runs
# as that user. The scratch directory (made afresh, removed afterwards) is
# VOSKAR_USER_SCRATCH when set. Directories named by --writable DIR (repeated)
# are given to the user first, for what the command writes there (ctest's
# Testing/ directory of a build).
#
#   scripts/as-user.sh [--writable DIR]... COMMAND [ARGS...]
set -euo pipefail

writable=()
while [[ ${1:-} == --writable ]]; do
  writable+=("$2")
  shift 2
done
if [[ $# -eq 0 ]]; then
  echo "usage: scripts/as-user.sh [--writable DIR]... COMMAND [ARGS...]" >&2
  exit 2
fi

if [[ $(id -u) != 0 ]]; then
  exec "$@"
fi

user=${VOSKAR_TEST_USER:-nobody}
uid=$(id -u "$user")
gid=$(id -g "$user")
command -v setpriv >/dev/null || {
  echo "as-user: setpriv (util-linux) is needed to leave root" >&2
  exit 1
}
scratch=${VOSKAR_USER_SCRATCH:-$(mktemp -d /tmp/voskar-user.XXXXXX)}
mkdir -p "$scratch/home" "$scratch/tmp"
chmod 755 "$scratch"
chown -R "$uid:$gid" "$scratch"
for dir in "${writable[@]}"; do
  mkdir -p "$dir"
  chown -R "$uid:$gid" "$dir"
done
cleanup() {
  # Whatever the user left running there (a wineserver, tmux) goes first.
  setpriv --reuid="$uid" --regid="$gid" --clear-groups \
    env HOME="$scratch/home" sh -c 'command -v wineserver >/dev/null && wineserver -k' \
    >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

status=0
setpriv --reuid="$uid" --regid="$gid" --clear-groups \
  env HOME="$scratch/home" TMPDIR="$scratch/tmp" USER="$user" LOGNAME="$user" "$@" || status=$?
exit "$status"
