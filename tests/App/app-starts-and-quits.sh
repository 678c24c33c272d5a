#!/usr/bin/env bash
# Starts quorvane under Xvfb with a throw-away home, asks it to quit with SIGTERM,
# and fails on a non-zero exit or anything on stderr.
set -u
app="$1"
command -v xvfb-run >/dev/null || { echo "xvfb-run missing (package xvfb)"; exit 1; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
       XDG_CACHE_HOME="$home/cache" DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
  "$1" 2>"$2/stderr" &
  pid=$!
  sleep 2
  kill -0 $pid || { echo "quorvane died during start-up"; exit 1; }
  kill -TERM $pid
  wait $pid
' sh "$app" "$home"
status=$?
if [ $status -ne 0 ]; then echo "exit status $status"; cat "$home/stderr"; exit 1; fi
if [ -s "$home/stderr" ]; then echo "stderr was not empty:"; cat "$home/stderr"; exit 1; fi
echo "started and quit cleanly"
