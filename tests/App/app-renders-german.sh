#!/usr/bin/env bash
# Runs the screenshot test on a bare X server with a stand-in system tray and a throw-away home.
# Usage: app-renders-german.sh <tray-helper> <test binary>
# QV_SCREEN sets the screen's size (1280x800 unless set); QV_WINDOW_MANAGER=openbox adds a window
# manager that frames the windows.
set -u
helper="$1"
test_binary="$2"
. "$(dirname "$0")/x-session-home.sh"
window_manager="${QV_WINDOW_MANAGER:-}"
if [ -n "$window_manager" ]; then
  command -v "$window_manager" >/dev/null || { echo "$window_manager missing (package $window_manager)"; exit 1; }
fi
xvfb-run -a -s "-screen 0 ${QV_SCREEN:-1280x800}x24" sh -c '
  "$1" >/dev/null &
  tray=$!
  wm=
  if [ -n "$3" ]; then
    "$3" >/dev/null 2>&1 &
    wm=$!
    sleep 1
  fi
  "$2"
  status=$?
  kill $tray $wm
  exit $status
' sh "$helper" "$test_binary" "$window_manager"
