#!/usr/bin/env bash
# Cold load of the online start page through the client's loopback proxy, against the same files
# served by nginx to the smallest WebKitGTK program.
#
#   client/bench/cold_load_ratio.sh [-n RUNS] [-b BUILD_DIR] [-d WORK_DIR]
#
# Two programs, each started RUNS times (default 21), the one that goes first alternating from run to run:
#   client     BUILD_DIR/client/wrenholm-launcher, started as a user would (WRENHOLM_REPORT_LOAD=1 only
#              makes it print its loads). Its bootstrap page sends the main window to
#              https://<app host>/?clientVersion=<version>; WebKit asks the client's proxy for it, the
#              proxy ends the TLS connection with the certificate the client made at start, and the
#              responder answers every file from the embedded front end. No network is needed.
#   reference  wrenholm_minimal_webkit --time-online: one window on the same bootstrap page from the
#              same embedded table, then on the same https address, with no proxy. nginx (the Debian
#              package, run by this script as the current user with its own configuration in the work
#              folder) serves the folder the embedded table is made from (frontend-online/) over TLS
#              on 127.0.0.1, with a P-256 certificate for the maker's two hosts made by openssl here,
#              as the client makes its own; the reference allows that certificate for those two hosts.
#              The host names reach nginx through a resolver override: libwrenholm_loopback_resolver
#              is preloaded into the reference and WebKit's processes, resolves the two hosts to
#              127.0.0.1 and sends connections to 127.0.0.1:443 to nginx's port (the script need not
#              be allowed to listen on 443, and the page keeps its address and origin).
# What is timed, in both, is the page's whole load: from the moment the view's address becomes the
# https address (the program asks WebKit for the page; "address <url> <ns>") to WebKit's load-finished
# event (the page and every file it loads before its load event), as both programs print them on
# standard output. It is split at the head of the answer to the page's own document ("response"):
# before it, WebKit preconnects, sets up TLS and asks; after it, the page and its files load.
# WebKit's load-started event is no start for it: it comes when the new web process reports its
# provisional load, 10-130 ms after the request, often after the first connection is under way, so a
# window from there leaves out a varying part of the load. That window is still printed, with the
# times from exec to the page's load-started and load-finished, for context.
# The time from exec is not compared: before the page the client does what the reference does not
# (single-instance claim, settings, its certificate and proxy, the bridge, hidden windows), which
# startup_ratio.sh measures. Exec to load-finished shows whether work only moved ahead of the
# window: a preconnect from the bootstrap page did that, and was taken out again.
#
# The split shows where the client loses time: before the document's answer; after it, its page
# loads as fast as the reference's. WebKit preconnects to the host as soon as a load is asked for,
# and libsoup lets the page's request take over a connection still being opened only while that
# connection is in its connecting state. A direct connection is, until its TLS set-up is done; a
# connection through a proxy leaves that state once its TCP connection stands (the CONNECT and the
# TLS set-up come after). So when the page's request comes before the preconnect's TLS set-up is
# done, WebKit opens a second connection through the proxy, and its network process reads the
# system's CA bundle again for it, on the thread the first handshake waits for.
# Single runs still vary with when the first TLS set-up ends; hence the default of 21 runs.
#
# Both loads are cold: every run gets a fresh HOME and XDG folders, so WebKit starts with no disk
# cache, cookies, HSTS or TLS sessions, and its network and web processes are new. nginx keeps
# running across the runs (a server does), with no TLS session cache; it is told nothing about the
# client. Everything runs on an Xvfb of its own and one private session bus for the whole measurement.
#
# What the figures depend on is printed first: the cores, the load average before and after, WebKitGTK's
# version, nginx's version, the session bus and the environment that changes how GTK and WebKit start.
# On a busy machine both loads grow and the ratio moves with the number of threads each side needs
# at once (the client's proxy thread and its UI thread answer every request; nginx has a process of
# its own): compare ratios measured under the same conditions only.
set -euo pipefail
export LC_ALL=C
top=$(cd "$(dirname "$0")/../.." && pwd)
runs=21
. "$top/client/bench/bench_common.sh"
bench_options "$@"
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "RUNS must be a positive number" >&2; exit 2; }
client=$build/client/wrenholm-launcher
reference=$build/client/wrenholm_minimal_webkit
launcher=$build/client/wrenholm_exec_with_t0
resolver=$build/client/libwrenholm_loopback_resolver.so
bench_require "$client" "$reference" "$launcher"
[ -f "$resolver" ] || { echo "not built: $resolver" >&2; exit 1; }
frontend=$top/frontend-online
load_timeout_seconds=60

nginx=$(command -v nginx || true)
[ -n "$nginx" ] || { [ -x /usr/sbin/nginx ] && nginx=/usr/sbin/nginx; } || true
if [ -z "$nginx" ]; then
  echo "nginx is not installed; the reference needs it: apt-get install nginx-light (or nginx)" >&2
  exit 1
fi
for tool in openssl ss Xvfb xdpyinfo dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

# The hosts are the build's own.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
app_host=$(cache_value WRENHOLM_APP_HOST)
main_host=$(cache_value WRENHOLM_MAIN_HOST)
[ -n "$app_host" ] && [ -n "$main_host" ] || { echo "no host names in $build/CMakeCache.txt" >&2; exit 1; }

own_work=
[ -n "$work" ] || own_work=1
bench_work_dir wrenholm-cold-load
xvfb_pid=
bus_pid=
nginx_pid=
running_pid=

# Stops a program and waits for its WebKit processes too, so that none of them still works while
# the next run is timed.
stop_program() {
  local tree pid _
  tree=$(process_tree "$1")
  stop_process "$1"
  for pid in $tree; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
}

cleanup() {
  local pid
  for pid in "$running_pid" "$nginx_pid" "$bus_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then stop_process "$pid"; fi
  done
  if [ -n "$own_work" ]; then rm -rf "$work" || true; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_session_bus() {
  local _
  dbus-daemon --session --nofork --print-address=3 3>"$work/bus.address" >"$work/bus.log" 2>&1 &
  bus_pid=$!
  for _ in $(seq 100); do
    if [ -s "$work/bus.address" ]; then
      DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus.address")
      export DBUS_SESSION_BUS_ADDRESS
      return 0
    fi
    alive "$bus_pid" || break
    sleep 0.05
  done
  echo "cannot start a session bus:" >&2
  cat "$work/bus.log" >&2
  exit 1
}

# A self-signed P-256 certificate for the maker's two hosts, as the client's proxy makes its own.
make_certificate() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 -days 2 \
    -subj "/CN=$app_host" -addext "subjectAltName=DNS:$main_host,DNS:$app_host" \
    -keyout "$work/nginx/key.pem" -out "$work/nginx/certificate.pem" 2>"$work/nginx/openssl.log" || {
    cat "$work/nginx/openssl.log" >&2
    exit 1
  }
}

write_nginx_config() {
  local port=$1 dir=$work/nginx user_line=
  # Started by root, nginx would hand its workers to "nobody"; they stay with the current user.
  if [ "$(id -u)" = 0 ]; then user_line="user $(id -un) $(id -gn);"; fi
  cat >"$dir/nginx.conf" <<EOF
$user_line
daemon off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 512; }
http {
  # The types the client's responder gives the same files.
  types {
    text/html html;
    text/css css;
    text/javascript js mjs;
    application/json json;
    image/svg+xml svg;
    image/webp webp;
    application/wasm wasm;
    text/plain txt md;
  }
  default_type application/octet-stream;
  log_format timed '\$remote_addr - - [\$time_local] "\$request" \$status \$body_bytes_sent \$msec \$connection';
  access_log $dir/access.log timed;
  sendfile on;
  server {
    listen 127.0.0.1:$port ssl;
    server_name _;
    ssl_certificate $dir/certificate.pem;
    ssl_certificate_key $dir/key.pem;
    root $frontend;
    index index.html;
  }
}
EOF
}

# nginx on a free port; sets nginx_pid and nginx_port.
start_nginx() {
  local attempt _
  mkdir -p "$work/nginx"
  make_certificate
  for attempt in $(seq 20); do
    nginx_port=$((20000 + (RANDOM + attempt) % 30000))
    ss -Hltn "sport = :$nginx_port" | grep -q . && continue
    write_nginx_config "$nginx_port"
    : >"$work/nginx/error.log"
    "$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
    nginx_pid=$!
    for _ in $(seq 100); do
      if ss -Hltn "sport = :$nginx_port" | grep -q .; then return 0; fi
      alive "$nginx_pid" || break
      sleep 0.05
    done
    stop_process "$nginx_pid"
    nginx_pid=
    grep -q "Address already in use" "$work/nginx/error.log" || break
  done
  echo "cannot start nginx; its error log:" >&2
  cat "$work/nginx/error.log" >&2
  exit 1
}

names=(client reference)
declare -A whole to_answer after_answer times from_exec to_finish
page_pattern="https://${app_host//./\\.}/"

# Runs one program once and keeps the page's load time and the time from exec to its load-started.
measure() {
  local name=$1 run=$2 home finished _
  home=$(fresh_home "$name-$run")
  use_home "$home"
  local -a command=("${home_env[@]}")
  case $name in
    client) command+=(WRENHOLM_REPORT_LOAD=1 "$launcher" "$client") ;;
    reference)
      command+=(LD_PRELOAD="$resolver" WRENHOLM_LOOPBACK_HOSTS="$main_host $app_host"
        WRENHOLM_LOOPBACK_HTTPS_PORT="$nginx_port"
        "$launcher" "$reference" --time-online --trust-certificate "$work/nginx/certificate.pem") ;;
  esac
  "${command[@]}" >"$home/stdout" 2>"$home/stderr" &
  running_pid=$!
  finished=
  for _ in $(seq $((load_timeout_seconds * 50))); do
    if finished=$(grep -m1 -E "^load-(finished|failed) $page_pattern[^ ]* [0-9]+\$" "$home/stdout"); then break; fi
    alive "$running_pid" || break
    sleep 0.02
  done
  stop_program "$running_pid"
  running_pid=
  if [ -z "$finished" ] || [[ $finished != load-finished* ]]; then
    echo "$name: ${finished:-no load of https://$app_host/ within ${load_timeout_seconds} s}" >&2
    echo "last lines of its stderr:" >&2
    tail -n 10 "$home/stderr" | sed 's/^/  /' >&2
    if [ "$name" = reference ]; then tail -n 5 "$work/nginx/error.log" | sed 's/^/  nginx: /' >&2; fi
    exit 1
  fi
  # The first address and document answer of the page, and its last start, before it finished.
  local url=${finished#load-finished } marks
  url=${url% *}
  marks=$(awk -v url="$url" '$2 != url { next }
    $1 == "address" && a == "" { a = $3 } $1 == "response" && r == "" { r = $3 } $1 == "load-started" { s = $3 }
    $1 == "load-finished" { print a, r, s, $3; exit }' "$home/stdout")
  local -a t
  read -r -a t <<<"$marks"
  [ "${#t[@]}" = 4 ] || { echo "$name: no address, response or load-started line for $url" >&2; exit 1; }
  whole[$name]+="$((t[3] - t[0])) "
  to_answer[$name]+="$((t[1] - t[0])) "
  after_answer[$name]+="$((t[3] - t[1])) "
  times[$name]+="$((t[3] - t[2])) "
  from_exec[$name]+="${t[2]} "
  to_finish[$name]+="${t[3]} "
}


start_xvfb
start_session_bus
start_nginx
for name in http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY; do unset "$name"; done

echo "machine: $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg) before the runs;" \
  "$(awk '/^MemAvailable:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) memory available"
echo "WebKitGTK: $(pkg-config --modversion webkit2gtk-4.1 2>/dev/null || echo unknown);" \
  "GTK: $(pkg-config --modversion gtk+-3.0 2>/dev/null || echo unknown);" \
  "libsoup: $(pkg-config --modversion libsoup-3.0 2>/dev/null || echo unknown);" \
  "$("$nginx" -v 2>&1 | sed 's/^nginx version: //') (1 worker, HTTP/1.1, TLS on 127.0.0.1:$nginx_port)"
echo "display: $DISPLAY (Xvfb of this measurement); session bus: private, $(session_bus)"
echo "environment: NO_AT_BRIDGE=${NO_AT_BRIDGE-unset} GDK_BACKEND=${GDK_BACKEND-unset}" \
  "GSETTINGS_BACKEND=${GSETTINGS_BACKEND-unset} WEBKIT_DISABLE_COMPOSITING_MODE=${WEBKIT_DISABLE_COMPOSITING_MODE-unset}" \
  "WEBKIT_SKIA_ENABLE_CPU_RENDERING=${WEBKIT_SKIA_ENABLE_CPU_RENDERING-unset}; GPU render node: $(gpu_render_node_text)"
echo "page: https://$app_host/ and its files; $runs runs of each program, fresh home each"

for run in $(seq "$runs"); do
  for k in 0 1; do measure "${names[$(((run + k) % 2))]}" "$run"; done
done

echo "load average $(cut -d' ' -f1-3 /proc/loadavg) after the runs"
requests=$(grep -c . "$work/nginx/access.log" || true)
not_ok=$(awk '$9 !~ /^(200|304)$/' "$work/nginx/access.log" | wc -l)
echo "nginx answered $requests requests in $runs runs ($not_ok not 200)"
# Each program's runs of one timing and their median, which is kept in the array named second.
print_runs() {
  local -n lists=$1 medians=$2
  local name
  for name in "${names[@]}"; do
    medians[$name]=$(median_of "${lists[$name]}")
    printf '  %-10s %s; median %s\n' "$name" "$(ms_list <<<"${lists[$name]}")" "$(ms "${medians[$name]}" 1)"
  done
}

# Each program's medians of two timings.
print_medians() {
  local -n first=$1 second=$2
  local name
  for name in "${names[@]}"; do
    printf '  %-10s %s, %s\n' "$name" "$(ms "$(median_of "${first[$name]}")" 1)" "$(ms "$(median_of "${second[$name]}")" 1)"
  done
}

declare -A median_ns started_median_ns
echo "page load, from its address to load-finished (ms; each run, then the median):"
print_runs whole median_ns
echo "of which up to the document's answer, and after it (medians):"
print_medians to_answer after_answer
echo "page load, load-started to load-finished (ms; each run, then the median):"
print_runs times started_median_ns
echo "exec to the page's load-started, and to its load-finished (medians, for context):"
print_medians from_exec to_finish
echo "ratio of the client's median to the reference's, from the address: $(ratio "${median_ns[client]}" "${median_ns[reference]}") (goal <= 1.0);" \
  "from load-started: $(ratio "${started_median_ns[client]}" "${started_median_ns[reference]}")"
