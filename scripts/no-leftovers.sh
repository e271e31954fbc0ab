#!/usr/bin/env bash
# Runs a command as the first process of a fresh PID namespace (started by
# `unshare --pid --fork --mount-proc`), then fails when anything the command
# started is still running: each such process is named with its command
# line, then killed. Otherwise ends with the command's own exit code.
set -u
if [ "$$" != 1 ]; then
  echo "no-leftovers.sh: run me as the first process of a PID namespace" >&2
  exit 2
fi
"$@"
status=$?

# Processes that are ending get a few seconds; what ended is reaped here.
left=()
for _ in $(seq 50); do
  wait
  left=()
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" = 1 ] && continue
    { read -r stat <"$dir/stat"; } 2>/dev/null || continue
    state=${stat##*) }
    [ "${state%% *}" = Z ] && continue
    left+=("$pid" "$({ tr '\0' ' ' <"$dir/cmdline"; } 2>/dev/null)")
  done
  [ ${#left[@]} = 0 ] && break
  sleep 0.2
done
if [ ${#left[@]} != 0 ]; then
  echo "The tests left these processes running:" >&2
  for ((i = 0; i < ${#left[@]}; i += 2)); do
    echo "  pid ${left[i]}: ${left[i + 1]}" >&2
    kill -KILL "${left[i]}" 2>/dev/null
  done
  exit 1
fi
exit "$status"
