# Shared by the ratio scripts: their options, their work folder and their arithmetic.
# Source it after setting `runs` to the script's default; it reads -n RUNS, -b BUILD_DIR and
# -d WORK_DIR from the script's arguments and sets `runs`, `build` and `work` (work: empty unless given).
bench_options() {
  build="$top/build/release"
  work=""
  local opt OPTIND=1
  while getopts "n:b:d:" opt; do
    case $opt in
      n) runs=$OPTARG ;;
      b) build=$OPTARG ;;
      d) work=$OPTARG ;;
      *) exit 2 ;;
    esac
  done
}

# Every program named must be built, or the script stops with the one it misses.
bench_require() {
  local program
  for program in "$@"; do [ -x "$program" ] || { echo "not built: $program" >&2; exit 1; }; done
}

# A fresh work folder under $TMPDIR unless -d named one, which is made when it is not there yet.
bench_work_dir() {
  if [ -z "$work" ]; then work=$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX"); else mkdir -p "$work" && work=$(cd "$work" && pwd); fi
}

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# True while the process exists and has not ended (a child of ours that ended is a zombie until we
# wait for it, and kill -0 would still find it).
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# The process and every process below it (WebKit's network and web processes), one id a line.
process_tree() {
  local child
  echo "$1"
  for child in $(ps -o pid= --ppid "$1" || true); do process_tree "$child"; done
}

# Starts Xvfb on the first free display from :120 and exports DISPLAY; sets `xvfb_pid`. Its log goes
# to $work/xvfb.log.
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

# Asks a process to end, waits up to 5 s, then kills it; reaps it when it is our child.
stop_process() {
  local pid=$1 _
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 50); do alive "$pid" || break; sleep 0.1; done
  if alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  wait "$pid" 2>/dev/null || true
}

# Whether WebKit can paint through a GPU here: both the client and the reference paint on the CPU when
# no DRM render node can be opened (platform/gtk/webkit_painting.h), and the figures depend on it.
gpu_render_node_text() {
  local node
  for node in /dev/dri/renderD*; do
    if [ -r "$node" ] && [ -w "$node" ]; then echo "$node"; return; fi
  done
  echo "none (both programs paint on the CPU)"
}

# A fresh home with its XDG folders under $work; prints its path.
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

# The session bus the programs see, for the figures' conditions.
session_bus() {
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    echo "none (DBUS_SESSION_BUS_ADDRESS unset)"
  elif command -v dbus-send >/dev/null &&
      dbus-send --session --dest=org.freedesktop.DBus --type=method_call --print-reply / \
        org.freedesktop.DBus.GetId >/dev/null 2>&1; then
    echo "yes ($DBUS_SESSION_BUS_ADDRESS)"
  else
    echo "set but not reachable ($DBUS_SESSION_BUS_ADDRESS)"
  fi
}

# The median of numbers separated by spaces (the run lists the scripts collect).
median_of() { tr ' ' '\n' <<<"$1" | grep . | median; }

# Nanoseconds as milliseconds with DECIMALS places (default none): ms NS [DECIMALS]
ms() { awk -v n="$1" -v d="${2:-0}" 'BEGIN { printf "%." d "f ms", n / 1e6 }'; }

# Nanoseconds (separated by spaces or lines) as whole milliseconds on one line.
ms_list() { tr ' ' '\n' | grep . | awk '{ printf "%s%.0f", (NR > 1 ? " " : ""), $1 / 1e6 } END { print "" }'; }
# A over B with two decimals: ratio A B
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
