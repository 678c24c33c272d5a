#!/usr/bin/env bash
# Runs the screenshot test on a bare X server with a stand-in system tray and a throw-away home.
# Usage: app-renders-german.sh <tray-helper> <test binary>
set -u
helper="$1"
test_binary="$2"
. "$(dirname "$0")/x-session-home.sh"
xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
  "$1" >/dev/null &
  tray=$!
  "$2"
  status=$?
  kill $tray
  exit $status
' sh "$helper" "$test_binary"
