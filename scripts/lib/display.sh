# Sourced by the test steps. `with_display CMD...` runs CMD on a private virtual X
# display (Xvfb started with -noreset so monitors set with xrandr survive), with the
# openbox window manager and a D-Bus session, and tears all of it down afterwards.
#
# Xvfb picks a free display number itself (-displayfd) and writes it once it accepts
# connections: two displays started at once can never take the same number (a number
# chosen here and checked for a socket could, and the second test then ran on the first
# one's server and lost it when that test ended), and a loaded machine gets as long as
# it needs to start the server.
with_display() {
  local size=${LQ_XVFB_SIZE:-1920x1080x24}
  local numfile log
  numfile=$(mktemp /tmp/lq-xvfb-display.XXXXXX)
  log=$(mktemp /tmp/lq-xvfb.XXXXXX.log)
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "$size" 3>"$numfile" >"$log" 2>&1 &
  local xvfb_pid=$!
  local num=""
  while kill -0 "$xvfb_pid" 2>/dev/null; do
    num=$(tr -dc '0-9' <"$numfile")
    [[ -n "$num" ]] && break
    sleep 0.05
  done
  rm -f "$numfile"
  if [[ -z "$num" ]]; then
    echo "with-display: Xvfb did not start; its output is in $log" >&2
    return 1
  fi
  local wm_pid=""
  if [[ ${LQ_NO_WM:-0} != 1 ]] && command -v openbox >/dev/null; then
    DISPLAY=":$num" openbox >/dev/null 2>&1 &
    wm_pid=$!
    # Wait for the window manager to announce itself on the root window, for as long as
    # it runs.
    while kill -0 "$wm_pid" 2>/dev/null; do
      DISPLAY=":$num" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
      sleep 0.05
    done
  fi
  local rc=0
  DISPLAY=":$num" dbus-run-session -- "$@" || rc=$?
  [[ -n "$wm_pid" ]] && kill "$wm_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  # The server's output stays for a command that failed.
  [[ $rc == 0 ]] && rm -f "$log"
  return $rc
}
