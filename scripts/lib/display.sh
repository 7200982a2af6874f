# Sourced by the test steps. `with_display CMD...` runs CMD on a private virtual X
# display (Xvfb started with -noreset so monitors set with xrandr survive), with the
# openbox window manager and a D-Bus session, and tears all of it down afterwards.
with_display() {
  local num=$((90 + RANDOM % 400))
  while [[ -e /tmp/.X11-unix/X$num || -e /tmp/.X$num-lock ]]; do num=$((num + 1)); done
  local size=${LQ_XVFB_SIZE:-1920x1080x24}
  Xvfb ":$num" -noreset -nolisten tcp -screen 0 "$size" >/tmp/lq-xvfb-$num.log 2>&1 &
  local xvfb_pid=$!
  local i
  for i in $(seq 1 100); do
    [[ -e /tmp/.X11-unix/X$num ]] && break
    sleep 0.05
  done
  local wm_pid=""
  if [[ ${LQ_NO_WM:-0} != 1 ]] && command -v openbox >/dev/null; then
    DISPLAY=":$num" openbox >/dev/null 2>&1 &
    wm_pid=$!
    # Wait for the window manager to announce itself on the root window.
    for i in $(seq 1 100); do
      DISPLAY=":$num" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
      sleep 0.05
    done
  fi
  local rc=0
  DISPLAY=":$num" dbus-run-session -- "$@" || rc=$?
  [[ -n "$wm_pid" ]] && kill "$wm_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  return $rc
}
