#!/usr/bin/env bash
# Runs a command, by default the whole of scripts/test, on a busy machine: beside it, one busy loop per
# core, as a machine shared with other work has. The tests' bounds and waits must hold there too. The
# loops run at the command's own priority unless BUSY_NICE says otherwise: at nice 19 the scheduler
# gives a loop about 1.5% of a core that the run wants, so such loops only fill idle time and slow the
# run by nothing, where loops at its own priority take about half of every core from it. BUSY_LOOPS
# sets how many (default: one per core). The loops stop when the command ends, and its exit status is
# this script's.
#
#   [BUSY_LOOPS=N] [BUSY_NICE=N] client/bench/busy_machine.sh [COMMAND [ARGS...]]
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
busy_nice=${BUSY_NICE:-0}
for _ in $(seq "${BUSY_LOOPS:-$(nproc)}"); do
  nice -n "$busy_nice" sh -c 'while :; do :; done' &
  loops+=("$!")
done
echo "busy_machine.sh: ${#loops[@]} busy loops at nice $busy_nice beside: $*; load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2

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
