#!/bin/bash
# guard.sh OWNER_PID COMMAND [ARGS...]
# Runs COMMAND in the guard's process group (the caller makes the guard a group leader) and stops
# the whole group when OWNER_PID ends or the guard gets SIGTERM, so no peer outlives its test.
# Exits with COMMAND's status when COMMAND ends by itself.
OWNER=${1:?owner pid}; shift
"$@" &
CHILD=$!
stop_group() {
  trap '' TERM INT
  kill -TERM -- -$$ 2>/dev/null
  for _ in $(seq 1 30); do kill -0 "$CHILD" 2>/dev/null || break; sleep 0.1; done
  kill -KILL -- -$$ 2>/dev/null
  exit 143
}
trap stop_group TERM INT
while kill -0 "$CHILD" 2>/dev/null; do
  kill -0 "$OWNER" 2>/dev/null || stop_group
  sleep 0.1 &
  wait $! 2>/dev/null
done
wait "$CHILD"
exit $?
