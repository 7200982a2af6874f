#!/usr/bin/env bash
# Exit codes of the real application (run inside scripts/lib/with-display):
# 101 with a message, after a dialog that a person closes, when the data directory
# cannot be set up; 0 after the main window was closed, also when it is closed while the
# OCR models still load, and then without waiting for the load.
# usage: app_exit.sh <lanternquill>
set -uo pipefail
app=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
fail() { echo "app exit: $*" >&2; exit 1; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# failed_start <case> <data home>: setup fails; a dialog says why, and once it is closed
# with the keyboard, as a person would, the program ends with 101 and its line on
# standard error.
failed_start() {
  XDG_DATA_HOME="$2" "$app" >"$home/out" 2>"$home/err" &
  local pid=$! win=
  for _ in $(seq 300); do
    win=$(xdotool search --onlyvisible --pid "$pid" --name '^Lanternquill 无法启动$' 2>/dev/null | head -n1 || true)
    [[ -n "$win" ]] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.2
  done
  [[ -n "$win" ]] || { kill $pid 2>/dev/null; fail "$1: no dialog: $(cat "$home/err")"; }
  # A key that arrives before the window manager has given the dialog the focus is lost.
  for _ in $(seq 10); do
    xdotool windowactivate --sync "$win" key Escape 2>/dev/null
    for _ in $(seq 20); do
      kill -0 $pid 2>/dev/null || break 2
      sleep 0.1
    done
  done
  kill -0 $pid 2>/dev/null && { kill $pid; fail "$1: still running after its dialog was closed"; }
  wait $pid
  local rc=$?
  [[ $rc == 101 ]] || fail "$1: exit code $rc, expected 101"
  grep -q "error while running the Lanternquill application: setup hook failed" "$home/err" ||
    fail "$1: no message on standard error: $(cat "$home/err")"
}

# The data directory's place is taken by a file.
mkdir -p "$home/blocked"
touch "$home/blocked/com.lanternquill.app"
failed_start "blocked data directory" "$home/blocked"
# The database file holds something else.
mkdir -p "$home/text/com.lanternquill.app"
echo "not a database, but long enough to be read as one" >"$home/text/com.lanternquill.app/lanternquill.db"
failed_start "database that is not one" "$home/text"

# start <data home>: a normal start on a fresh data home; sets pid and win (the main
# window) once the window is there.
start() {
  XDG_DATA_HOME="$1" "$app" >"$home/out" 2>"$home/err" &
  pid=$!
  for _ in $(seq 300); do
    [[ -f "$1/com.lanternquill.app/lanternquill.db" ]] && break
    sleep 0.1
  done
  [[ -f "$1/com.lanternquill.app/lanternquill.db" ]] || { kill $pid; fail "no database after the start"; }
  # A walk of the window tree fails (BadWindow) when a window goes while it runs, as the
  # start-up's short-lived windows do: ask again until the main window is there.
  win=
  for _ in $(seq 150); do
    win=$(xdotool search --onlyvisible --pid "$pid" --name '^Lanternquill$' 2>/dev/null | head -n1 || true)
    [[ -n "$win" ]] && break
    sleep 0.2
  done
  [[ -n "$win" ]] || { kill $pid; fail "no window of the application"; }
}

# close: closes the main window and waits for the program to end; sets closed_ms, the
# time from the close that the window received to the program's end. The window manager
# closes the active window on Alt+F4; a key that arrives before it manages the window
# is lost (the window stays), so the key is sent again until the window has gone.
close() {
  local sent gone=
  for _ in $(seq 5); do
    xdotool windowactivate --sync "$win" key --clearmodifiers alt+F4 2>/dev/null
    sent=$(now_ms)
    for _ in $(seq 300); do
      kill -0 $pid 2>/dev/null || break 2
      if [[ -z "$gone" ]] && ! xwininfo -id "$win" 2>/dev/null | grep -q IsViewable; then gone=1; fi
      [[ -z "$gone" ]] && (($(now_ms) - sent > 3000)) && break
      sleep 0.01
    done
  done
  # Once the window has gone, the program's end is waited for as long as a busy machine
  # or a sanitizer build may take; how long it took is checked below where it matters.
  if [[ -n "$gone" ]]; then
    for _ in $(seq 6000); do
      kill -0 $pid 2>/dev/null || break
      sleep 0.01
    done
  fi
  closed_ms=$(($(now_ms) - sent))
  if kill -0 $pid 2>/dev/null; then
    kill $pid
    fail "still running $((closed_ms / 1000)) s after the main window was closed"
  fi
  wait $pid
  rc=$?
  [[ $rc == 0 ]] || fail "after closing the main window: exit code $rc, expected 0: $(cat "$home/err")"
}

start "$home/fresh"
sleep 1
close
echo "app exit: closed after the start, ended in $closed_ms ms"

# loader_running: whether the engine's loader thread is alive now.
loader_running() { grep -qx lq-ocr-load /proc/$pid/task/*/comm 2>/dev/null; }

# How long the models load on this machine as loaded as it is now: the loader thread's
# whole life. The load starts during the start-up, before the main window shows, so the
# thread is looked for from the program's launch on.
XDG_DATA_HOME="$home/measure" "$app" >"$home/out" 2>"$home/err" &
pid=$!
for _ in $(seq 1500); do
  loader_running && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.01
done
loader_running || { kill $pid; fail "no load of the models after the launch: $(cat "$home/err")"; }
began=$(now_ms)
while loader_running; do sleep 0.01; done
load_ms=$(($(now_ms) - began))
kill $pid
wait $pid 2>/dev/null
echo "app exit: the models load for $load_ms ms"

# Closed at once while the engine still loads its models in the background: the
# program does not wait for the load. It ends well within the load's own time (the goal
# is 1 s in a release build; the time is printed, and a busy machine or a sanitizer
# build slows the load and the end alike). When the window shows only after the load
# has ended, the start is tried again.
loading=0
for try in 1 2 3; do
  start "$home/loading$try"
  loader_running && loading=1
  close
  echo "app exit: closed while the models load (loader running: $loading), ended in $closed_ms ms"
  ((loading)) && break
done
((loading)) || fail "the models had loaded before the window showed: the close never met a load"
((closed_ms * 2 <= load_ms)) ||
  fail "closed while the models load: ended only after $closed_ms ms, more than half the load's $load_ms ms"
echo "app exit: ok"
