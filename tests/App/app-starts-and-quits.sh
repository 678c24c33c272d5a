#!/usr/bin/env bash
# Starts quorvane under Xvfb with a throw-away home, asks it to quit with SIGTERM,
# and fails on a non-zero exit or anything on stderr. The main window's class is the one the
# desktop entry names as StartupWMClass, so docks group the window under the entry.
set -u
app="$1"
entry="$(dirname "$0")/../../data/app.quorvane.Quorvane.desktop.in"
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
. "$(dirname "$0")/x-session-home.sh"
xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
  "$1" 2>"$2/stderr" &
  pid=$!
  sleep 2
  kill -0 $pid || { echo "quorvane died during start-up"; exit 1; }
  window=$(xwininfo -root -tree | awk "/\"QUORVANE\"/ { print \$1; exit }")
  [ -n "$window" ] || { echo "no main window"; kill -TERM $pid; exit 1; }
  xprop -id "$window" WM_CLASS | grep -q "\"$3\"\$" || {
    echo "main window class is not $3: $(xprop -id "$window" WM_CLASS)"; kill -TERM $pid; exit 1; }
  kill -TERM $pid
  wait $pid
' sh "$app" "$home" "$wm_class"
status=$?
if [ $status -ne 0 ]; then echo "exit status $status"; cat "$home/stderr"; exit 1; fi
if [ -s "$home/stderr" ]; then echo "stderr was not empty:"; cat "$home/stderr"; exit 1; fi
echo "started and quit cleanly"
