#!/usr/bin/env bash
# Resident memory of the client at rest, with its loopback proxy running, against another build of the
# client (for instance one without the proxy).
#
#   client/bench/proxy_memory.sh [-n RUNS] CLIENT [OTHER_CLIENT]
#
# Each run starts the program with a fresh HOME and XDG runtime folder on its own Xvfb and session
# bus, lets it rest for 15 s, reads VmRSS and the thread count from /proc/PID/status, and stops it.
# Prints each run and the median per program. Only the client's own process is counted; WebKit's web
# and network processes are the same for both programs.
set -euo pipefail
export LC_ALL=C
runs=3
while getopts n: opt; do
  case $opt in
    n) runs=$OPTARG ;;
    *) echo "usage: $0 [-n RUNS] CLIENT [OTHER_CLIENT]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: $0 [-n RUNS] CLIENT [OTHER_CLIENT]" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/wrenholm-proxy-memory.XXXXXX")
xvfb_pid=
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT

display=
for n in $(seq 150 199); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  sleep 2
  if kill -0 "$xvfb_pid" 2>/dev/null; then display=":$n"; break; fi
  xvfb_pid=
done
[ -n "$display" ] || { echo "cannot start Xvfb" >&2; exit 1; }

measure() {
  local program=$1 home=$work/home pid rss
  rm -rf "$home" && mkdir -p "$home/run" && chmod 700 "$home/run"
  env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$home/run" DISPLAY="$display" \
    dbus-run-session -- "$program" >"$work/client.log" 2>&1 &
  local session=$!
  sleep 15
  pid=$(pgrep -f "^$program" | head -1)
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
  echo "$program: VmRSS ${rss} kB, threads $(ls "/proc/$pid/task" | wc -l)" >&2
  kill "$pid"
  wait "$session" 2>/dev/null || true
  echo "$rss"
}

for program in "$@"; do
  values=()
  for _ in $(seq "$runs"); do values+=("$(measure "$program")"); done
  median=$(printf '%s\n' "${values[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  echo "median VmRSS at rest: $median kB  ($program)"
done
