#!/usr/bin/env bash
# Runs a command, by default the whole of scripts/test, on a busy machine: beside it, one busy loop per
# core at the lowest priority (nice 19), as a machine shared with other work has. The tests' bounds
# and waits must hold there too. The loops stop when the command ends, and its exit status is this
# script's.
#
#   client/bench/busy_machine.sh [COMMAND [ARGS...]]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
[ "$#" -gt 0 ] || set -- "$top/scripts/test"

loops=()
stop_loops() {
  [ "${#loops[@]}" -gt 0 ] || return 0
  kill "${loops[@]}" 2>/dev/null || true
  wait "${loops[@]}" 2>/dev/null || true
}
trap stop_loops EXIT
for _ in $(seq "$(nproc)"); do
  nice -n 19 sh -c 'while :; do :; done' &
  loops+=("$!")
done
echo "busy_machine.sh: ${#loops[@]} busy loops at nice 19 beside: $*; load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2

# The command runs as a child of its own, keeping this script's standard input, so that a signal that
# ends this script ends it too (and scripts/test then says what it had run).
"$@" <&0 &
command=$!
trap 'kill -TERM "$command" 2>/dev/null || true' INT TERM HUP
status=0
while :; do
  wait "$command" && status=0 || status=$?
  kill -0 "$command" 2>/dev/null || break
done
echo "busy_machine.sh: $1 ended with exit status $status; load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
exit "$status"
