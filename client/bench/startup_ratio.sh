#!/usr/bin/env bash
# Start-up time of the client against the smallest WebKitGTK program that shows the same page.
#
#   client/bench/startup_ratio.sh [-n RUNS] [-b BUILD_DIR] [CLIENT]
#
# RUNS (default 7) times, alternately: the reference program wrenholm_minimal_webkit with
# --exit-after-load, then CLIENT (default build/release/client/wrenholm-launcher). Both measure the time from exec to
# the load-finished event of wrenholm://localhost/desktop-bootstrap.html themselves, against the
# CLOCK_MONOTONIC reading that wrenholm_exec_with_t0 puts into WRENHOLM_T0_NS just before exec, and
# print it on standard output:
#   reference: load-finished <ns>
#   client:    load-finished <url> <ns>    (only while WRENHOLM_REPORT_LOAD=1 is set)
# The client is left to rest for 5 s after that line, its resident memory is read from
# /proc/PID/status (VmRSS), and it is stopped. One extra reference run without --exit-after-load
# gives the same memory figure for the reference. Prints the medians, the ratio client/reference of
# the median times, and the memory at rest. A client that prints no such line (or is not built) is
# reported, and only the reference is measured.
#
# Each run gets a fresh HOME and XDG folders, so that no run starts with the caches, settings or
# single-instance socket of another. Without DISPLAY the script starts its own Xvfb.
#
# Environment that WebKitGTK needs here, as tested on these machines (WebKitGTK 2.50, as root, under
# Xvfb): none. WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is not needed: the 4.1 API starts its web
# process without the bubblewrap sandbox unless the program turns it on (if the client ever does,
# it must not be set here either, or the client would be timed without its sandbox).
# WEBKIT_DISABLE_COMPOSITING_MODE is not needed: without a GPU WebKit composites in software, the
# page paints under Xvfb, and the times with and without it agree within the noise between runs.
# So nothing WebKit-specific is set, and both programs run as a user's desktop would run them.
set -euo pipefail
export LC_ALL=C

top=$(cd "$(dirname "$0")/../.." && pwd)
runs=7
build=$top/build/release
rest_seconds=5
load_timeout_seconds=60
page=wrenholm://localhost/desktop-bootstrap.html

usage() {
  echo "usage: $0 [-n RUNS] [-b BUILD_DIR] [CLIENT]" >&2
  exit 2
}
while getopts n:b:h opt; do
  case $opt in
    n) runs=$OPTARG ;;
    b) build=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -le 1 ] || usage
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "RUNS must be a positive number" >&2; exit 2; }
client=${1:-$top/build/release/client/wrenholm-launcher}
reference=$build/client/wrenholm_minimal_webkit
launcher=$build/client/wrenholm_exec_with_t0
for tool in "$reference" "$launcher"; do
  if [ ! -x "$tool" ]; then
    echo "$tool is not built (it needs webkit2gtk-4.1); build it with: scripts/build $build" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/wrenholm-startup.XXXXXX")
xvfb_pid=
running_pid=
cleanup() {
  if [ -n "$running_pid" ]; then stop_process "$running_pid"; fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# True while the process exists and has not ended (a child of ours that ended is a zombie until we
# wait for it, and kill -0 would still find it).
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

stop_process() {
  local pid=$1 _
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 50); do alive "$pid" || break; sleep 0.1; done
  if alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  wait "$pid" 2>/dev/null || true
  running_pid=
}

start_xvfb() {
  local n _
  for n in $(seq 120 199); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
      if DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
        export DISPLAY=":$n"
        return 0
      fi
      alive "$xvfb_pid" || break
      sleep 0.1
    done
    # Another server took the number between the check and the start, or this one hangs.
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
  done
  echo "cannot start Xvfb; last log:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
}

# A fresh home with its XDG folders; prints its path.
fresh_home() {
  local home=$work/$1
  mkdir -p "$home/.config" "$home/.local/share" "$home/.local/state" "$home/.cache"
  mkdir -m 700 "$home/runtime"
  echo "$home"
}

# Sets home_env to the env command that runs a program in that home. It is run as a plain command,
# not through a function, so that $! of a background start is the program itself: env and the
# launcher each exec the next one.
use_home() {
  local home=$1
  home_env=(env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
    XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime")
}

# The reference, run to its load-finished event; prints the nanoseconds.
time_reference() {
  local home out
  home=$(fresh_home "reference-$1")
  use_home "$home"
  if ! out=$("${home_env[@]}" timeout "$load_timeout_seconds" "$launcher" "$reference" --exit-after-load \
      2>"$home/stderr"); then
    echo "the reference failed in run $1:" >&2
    tail -n 20 "$home/stderr" >&2
    exit 1
  fi
  local line
  line=$(grep -m1 -E '^load-finished [0-9]+$' <<<"$out") || { echo "the reference printed no load-finished line" >&2; exit 1; }
  echo "${line#load-finished }"
}

# Starts a program in the background and waits for the first stdout line that matches the pattern.
# Sets loaded_line (empty when the program ended or the time ran out first) and running_pid.
start_until_loaded() {
  local home=$1 pattern=$2 _
  shift 2
  loaded_line=
  use_home "$home"
  "${home_env[@]}" "$@" >"$home/stdout" 2>"$home/stderr" &
  running_pid=$!
  for _ in $(seq $((load_timeout_seconds * 20))); do
    if loaded_line=$(grep -m1 -E "$pattern" "$home/stdout"); then return 0; fi
    alive "$running_pid" || break
    sleep 0.05
  done
  loaded_line=
}

# Nothing for a process that has ended or is a zombie.
rss_kib() {
  local status
  status=$(cat "/proc/$1/status" 2>/dev/null) || { echo 0; return; }
  awk '/^VmRSS:/ { kib = $2 } END { print kib + 0 }' <<<"$status"
}

# VmRSS of a process and every process below it (WebKit's network and web processes).
tree_rss_kib() {
  local pid=$1 total child
  total=$(rss_kib "$pid")
  for child in $(ps -o pid= --ppid "$pid" || true); do
    total=$((total + $(tree_rss_kib "$child")))
  done
  echo "$total"
}

# Reads the memory of the running program after its rest; sets rest_rss and rest_tree_rss (KiB).
sample_at_rest() {
  sleep "$rest_seconds"
  rest_rss=$(rss_kib "$running_pid")
  rest_tree_rss=$(tree_rss_kib "$running_pid")
  stop_process "$running_pid"
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.0f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ms_list() {
  awk '{ printf "%s%.1f", (NR > 1 ? " " : ""), $1 / 1e6 } END { print "" }'
}

mib() {
  awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'
}

if [ -z "${DISPLAY:-}" ]; then
  start_xvfb
  echo "display: $DISPLAY (Xvfb started for this measurement)"
else
  echo "display: $DISPLAY"
fi

client_ok=1
if [ ! -x "$client" ]; then
  echo "client: $client is not built; measuring only the reference"
  client_ok=0
fi
client_pattern="^load-finished ${page//./\\.} [0-9]+\$"

reference_ns=()
client_ns=()
client_rss=()
client_tree_rss=()
for run in $(seq "$runs"); do
  ns=$(time_reference "$run")
  reference_ns+=("$ns")
  [ $client_ok = 1 ] || continue
  home=$(fresh_home "client-$run")
  start_until_loaded "$home" "$client_pattern" WRENHOLM_REPORT_LOAD=1 "$launcher" "$client"
  if [ -z "$loaded_line" ]; then
    if alive "$running_pid"; then
      echo "client: no line \"load-finished $page <ns>\" within ${load_timeout_seconds} s on stdout;"
    else
      echo "client: ended without the line \"load-finished $page <ns>\" on stdout;"
    fi
    echo "        it prints it only once its GTK adapter reports loads under WRENHOLM_REPORT_LOAD=1."
    echo "        Measuring only the reference. Last lines of the client's stderr:"
    tail -n 5 "$home/stderr" | sed 's/^/          /'
    stop_process "$running_pid"
    client_ok=0
    continue
  fi
  client_ns+=("${loaded_line##* }")
  sample_at_rest
  client_rss+=("$rest_rss")
  client_tree_rss+=("$rest_tree_rss")
done

# The reference's own memory at rest, from one more run that stays open like the client.
home=$(fresh_home reference-rest)
start_until_loaded "$home" '^load-finished [0-9]+$' "$launcher" "$reference"
if [ -z "$loaded_line" ]; then
  echo "the reference did not load its page in the run for memory" >&2
  exit 1
fi
sample_at_rest
reference_rss=$rest_rss
reference_tree_rss=$rest_tree_rss

echo "runs: $runs; times from exec to load-finished of $page, in ms"
reference_median=$(printf '%s\n' "${reference_ns[@]}" | median)
printf '  reference  %s\n' "$(printf '%s\n' "${reference_ns[@]}" | ms_list)"
printf '  reference  median %s ms\n' "$(awk -v n="$reference_median" 'BEGIN { printf "%.1f", n / 1e6 }')"
if [ ${#client_ns[@]} -gt 0 ]; then
  client_median=$(printf '%s\n' "${client_ns[@]}" | median)
  printf '  client     %s\n' "$(printf '%s\n' "${client_ns[@]}" | ms_list)"
  printf '  client     median %s ms\n' "$(awk -v n="$client_median" 'BEGIN { printf "%.1f", n / 1e6 }')"
  printf 'ratio client/reference (medians): %s\n' \
    "$(awk -v c="$client_median" -v r="$reference_median" 'BEGIN { printf "%.2f", c / r }')"
fi
echo "resident memory ${rest_seconds} s after load-finished (VmRSS; with its WebKit processes, summed)"
if [ ${#client_rss[@]} -gt 0 ]; then
  printf '  client     %s; %s (medians of %d runs)\n' \
    "$(mib "$(printf '%s\n' "${client_rss[@]}" | median)")" \
    "$(mib "$(printf '%s\n' "${client_tree_rss[@]}" | median)")" "${#client_rss[@]}"
fi
printf '  reference  %s; %s\n' "$(mib "$reference_rss")" "$(mib "$reference_tree_rss")"
