#!/usr/bin/env bash
# Runs a command on a display of its own with a window manager on it (openbox, the light one from
# Debian), the way a user's desktop maps, places and frames windows: bare Xvfb does none of that, and
# faults of hidden and re-shown windows only show under a window manager.
#
#   with_window_manager.sh COMMAND [ARGS...]
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/wrenholm-wm.XXXXXX")
xvfb_pid=
wm_pid=
finish() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

# Xvfb picks a free display number and writes it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 600); do
  grep -q . "$work/display" 2>/dev/null && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
display=$(head -n 1 "$work/display" 2>/dev/null || true)
[ -n "$display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$display

# Openbox with its defaults (a HOME of its own) and no session manager: it owns the screen once _NET_SUPPORTING_WM_CHECK is set.
HOME=$work openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 600); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then break; fi
  kill -0 "$wm_pid" 2>/dev/null || { echo "openbox ended:" >&2; cat "$work/openbox.log" >&2; exit 1; }
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || { echo "openbox did not take the screen" >&2; exit 1; }

# Not exec'd, since the clean-up above has to run after it; ctest then sees only an exit status, so a
# test program that died of a signal is said so plainly (scripts/test runs no crash again).
status=0
"$@" || status=$?
if [ "$status" -gt 128 ]; then
  echo "with_window_manager.sh: the test program died of signal $((status - 128)) (SIG$(kill -l "$status"))" >&2
fi
exit "$status"
