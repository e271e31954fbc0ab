#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only the loopback
# interface up, so tests that use the fixed engine ports never meet each
# other or anything else on the machine. Needs root (CI runs as root).
set -euo pipefail
exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' in-netns "$@"
