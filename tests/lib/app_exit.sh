#!/usr/bin/env bash
# Exit codes of the real application (run inside scripts/lib/with-display):
# 101 with a message when the data directory cannot be set up, 0 after the main
# window was closed.
# usage: app_exit.sh <lanternquill>
set -uo pipefail
app=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
fail() { echo "app exit: $*" >&2; exit 1; }

# The data directory's place is taken by a file: setup fails.
mkdir -p "$home/blocked"
touch "$home/blocked/com.lanternquill.app"
XDG_DATA_HOME="$home/blocked" timeout 60 "$app" >"$home/out" 2>"$home/err"
rc=$?
[[ $rc == 101 ]] || fail "blocked data directory: exit code $rc, expected 101"
grep -q "error while running the Lanternquill application: setup hook failed" "$home/err" ||
  fail "blocked data directory: no message on standard error: $(cat "$home/err")"

# A normal start on a fresh data home, then the main window is closed.
XDG_DATA_HOME="$home/fresh" "$app" >"$home/out" 2>"$home/err" &
pid=$!
for _ in $(seq 300); do
  [[ -f "$home/fresh/com.lanternquill.app/lanternquill.db" ]] && break
  sleep 0.1
done
[[ -f "$home/fresh/com.lanternquill.app/lanternquill.db" ]] || { kill $pid; fail "no database after the start"; }
# A walk of the window tree fails (BadWindow) when a window goes while it runs, as the
# start-up's short-lived windows do: ask again until the main window is there.
win=
for _ in $(seq 150); do
  win=$(xdotool search --onlyvisible --pid "$pid" --name '^Lanternquill$' 2>/dev/null | head -n1 || true)
  [[ -n "$win" ]] && break
  sleep 0.2
done
[[ -n "$win" ]] || { kill $pid; fail "no window of the application"; }
# The window manager closes the active window on Alt+F4; a key that arrives before it
# manages the window is lost, so the key is sent again until the program has gone.
sleep 1
for attempt in $(seq 5); do
  xdotool windowactivate --sync "$win" key --clearmodifiers alt+F4 2>/dev/null
  for _ in $(seq 30); do
    kill -0 $pid 2>/dev/null || break 2
    sleep 0.1
  done
done
if kill -0 $pid 2>/dev/null; then
  kill $pid
  fail "still running 15 s after the main window was closed"
fi
wait $pid
rc=$?
[[ $rc == 0 ]] || fail "after closing the main window: exit code $rc, expected 0: $(cat "$home/err")"
echo "app exit: ok"
