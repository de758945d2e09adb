#!/usr/bin/env bash
# Start-up time and memory of the client against two WebKitGTK programs that show the same page.
#
#   client/bench/startup_ratio.sh [-n RUNS] [-b BUILD_DIR] [CLIENT]
#
# Three programs, each started RUNS times (default 7), in an order that rotates from run to run so that
# none always goes first after a pause:
#   client        CLIENT (default BUILD_DIR/client/wrenholm-launcher)
#   same windows  wrenholm_minimal_webkit --same-windows --then-online: the client's three windows
#                 opened the plain way (the main window on the bootstrap page, the widget and the
#                 picker hidden on their pages, each view with a web process of its own), the main
#                 window then going on to the online front end as the client's bootstrap page sends it
#   one window    wrenholm_minimal_webkit: the main window alone, which is what a user sees
# Each program measures the time from exec to the load-finished event of
# wrenholm://localhost/desktop-bootstrap.html itself, against the CLOCK_MONOTONIC reading that
# wrenholm_exec_with_t0 puts into WRENHOLM_T0_NS just before exec, and prints it on standard output:
#   reference: load-finished <ns>
#   client:    load-finished <url> <ns>    (only while WRENHOLM_REPORT_LOAD=1 is set)
# Each program is then left to rest for 5 s, the resident memory of it and every process below it
# (WebKit's network and web processes; VmRSS summed) is read, and it is stopped. The script prints the
# medians, the ratios of the client to each reference, and the memory at rest with its ratio to the
# same-windows reference.
#
# What the figures depend on is printed first: the cores, the load average before and after, the
# memory, WebKitGTK's version, the display, whether a session bus was reachable, and the environment
# that changes how GTK and WebKit start. The times are those of a cold start of WebKit in a new home:
# every run gets a fresh HOME and XDG folders (no caches, settings or single-instance socket of
# another run), so a web process costs what it costs a new user, and a client that starts more web
# processes than the page needs pays for each. On a machine that is busy (other builds) or slow to
# start a web process the absolute times grow, and so does the weight of every extra process in the
# ratio: compare ratios measured under the same conditions only.
#
# Without DISPLAY the script starts its own Xvfb. A session bus is used when DBUS_SESSION_BUS_ADDRESS
# names one; run the script under dbus-run-session to give it a private one. Nothing WebKit-specific
# is set: WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is not needed (the 4.1 API starts its web processes
# without the bubblewrap sandbox unless the program asks for it) and WEBKIT_DISABLE_COMPOSITING_MODE
# changes nothing measurable under Xvfb (WebKit composites in software there).
set -euo pipefail
export LC_ALL=C

top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/client/bench/bench_common.sh"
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
client=${1:-$build/client/wrenholm-launcher}
reference=$build/client/wrenholm_minimal_webkit
launcher=$build/client/wrenholm_exec_with_t0
for tool in "$reference" "$launcher" "$client"; do
  if [ ! -x "$tool" ]; then
    echo "$tool is not built (the references need webkit2gtk-4.1); build it with: scripts/build $build" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/wrenholm-startup.XXXXXX")
xvfb_pid=
running_pid=
cleanup() {
  if [ -n "$running_pid" ]; then stop_process "$running_pid"; running_pid=; fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Starts a program in the background and waits for the first stdout line that matches the pattern.
# Sets loaded_line (empty when the program ended or the time ran out first) and running_pid.
start_until_loaded() {
  local home=$1 pattern=$2 _
  shift 2
  loaded_line=
  use_home "$home"
  "${home_env[@]}" "$@" >"$home/stdout" 2>"$home/stderr" &
  running_pid=$!
  for _ in $(seq $((load_timeout_seconds * 50))); do
    if loaded_line=$(grep -m1 -E "$pattern" "$home/stdout"); then return 0; fi
    alive "$running_pid" || break
    sleep 0.02
  done
  loaded_line=
}

# Nothing for a process that has ended or is a zombie.
rss_kib() {
  local status
  status=$(cat "/proc/$1/status" 2>/dev/null) || { echo 0; return; }
  awk '/^VmRSS:/ { kib = $2 } END { print kib + 0 }' <<<"$status"
}

mib() { awk -v k="$1" 'BEGIN { printf "%.0f MiB", k / 1024 }'; }

# The programs, by name: the command after the launcher, and the pattern of their load line.
names=(client same-windows one-window)
declare -A command pattern
command[client]="$client"
command[same-windows]="$reference --same-windows --then-online"
command[one-window]="$reference"
pattern[client]="^load-finished ${page//./\\.} [0-9]+\$"
pattern[same-windows]='^load-finished [0-9]+$'
pattern[one-window]='^load-finished [0-9]+$'
declare -A times rss processes

# Runs one program once: its time, and its memory and process count after the rest.
measure() {
  local name=$1 run=$2 home line_ns tree pid total=0
  home=$(fresh_home "$name-$run")
  # shellcheck disable=SC2086 # the command's words
  start_until_loaded "$home" "${pattern[$name]}" WRENHOLM_REPORT_LOAD=1 "$launcher" ${command[$name]}
  if [ -z "$loaded_line" ]; then
    if alive "$running_pid"; then
      echo "$name: no line matching ${pattern[$name]} within ${load_timeout_seconds} s on stdout" >&2
    else
      echo "$name: ended without a line matching ${pattern[$name]} on stdout" >&2
    fi
    echo "last lines of its stderr:" >&2
    tail -n 10 "$home/stderr" | sed 's/^/  /' >&2
    exit 1
  fi
  line_ns=${loaded_line##* }
  sleep "$rest_seconds"
  tree=$(process_tree "$running_pid")
  for pid in $tree; do total=$((total + $(rss_kib "$pid"))); done
  times[$name]+="$line_ns "
  rss[$name]+="$total "
  processes[$name]+="$(wc -w <<<"$tree") "
  stop_process "$running_pid"
  running_pid=
}

if [ -z "${DISPLAY:-}" ]; then
  start_xvfb
  display_text="$DISPLAY (Xvfb started for this measurement)"
else
  display_text=$DISPLAY
fi

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "machine: $(nproc) cores; load average $load_before before the runs;" \
  "$(awk '/^MemAvailable:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) memory available"
echo "WebKitGTK: $(pkg-config --modversion webkit2gtk-4.1 2>/dev/null || echo unknown);" \
  "GTK: $(pkg-config --modversion gtk+-3.0 2>/dev/null || echo unknown)"
echo "display: $display_text; session bus: $(session_bus)"
echo "environment: NO_AT_BRIDGE=${NO_AT_BRIDGE-unset} GDK_BACKEND=${GDK_BACKEND-unset}" \
  "WEBKIT_DISABLE_COMPOSITING_MODE=${WEBKIT_DISABLE_COMPOSITING_MODE-unset}" \
  "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=${WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS-unset}" \
  "WEBKIT_SKIA_ENABLE_CPU_RENDERING=${WEBKIT_SKIA_ENABLE_CPU_RENDERING-unset}; GPU render node: $(gpu_render_node_text)"
echo "runs: $runs of each program, fresh home each, ${rest_seconds} s rest before the memory is read"

for run in $(seq "$runs"); do
  # client, same windows, one window; then the same rotated by one.
  for k in 0 1 2; do
    measure "${names[$(((run + k) % 3))]}" "$run"
  done
done

echo "load average $(cut -d' ' -f1-3 /proc/loadavg) after the runs"
echo "time from exec to load-finished of $page (ms; each run, then the median):"
declare -A median_ns median_rss
for name in "${names[@]}"; do
  median_ns[$name]=$(median_of "${times[$name]}")
  median_rss[$name]=$(median_of "${rss[$name]}")
  printf '  %-13s %s; median %s\n' "$name" "$(ms_list <<<"${times[$name]}")" \
    "$(ms "${median_ns[$name]}")"
done
echo "resident memory at rest, with the WebKit processes (medians; processes in the tree):"
for name in "${names[@]}"; do
  printf '  %-13s %s; %s processes\n' "$name" "$(mib "${median_rss[$name]}")" \
    "$(median_of "${processes[$name]}")"
done
echo "ratios of the client's medians:"
echo "  time   / same windows  $(ratio "${median_ns[client]}" "${median_ns[same-windows]}")"
echo "  time   / one window    $(ratio "${median_ns[client]}" "${median_ns[one-window]}")"
echo "  memory / same windows  $(ratio "${median_rss[client]}" "${median_rss[same-windows]}")"
