#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only the loopback
# interface up, so tests that use the fixed engine ports never meet each
# other or anything else on the machine. Root makes the namespace as it is.
# A normal user makes it in a user namespace where it is root, only to bring
# loopback up, and runs the command in a user namespace nested in that one,
# where it is itself again: the command sees the user's own ids.
set -euo pipefail
if [ "$(id -u)" = 0 ]; then
  exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' in-netns "$@"
fi
exec unshare --user --map-root-user --net -- sh -c \
  'uid=$1 gid=$2; shift 2; ip link set lo up &&
   exec unshare --user --map-user="$uid" --map-group="$gid" -- "$@"' \
  in-netns "$(id -u)" "$(id -g)" "$@"
