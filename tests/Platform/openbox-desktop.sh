#!/usr/bin/env bash
# Runs a test binary on a bare X server of 1600 × 1000 with openbox, a window manager that frames
# windows and tells their frame (_NET_FRAME_EXTENTS). Usage: openbox-desktop.sh <test binary> [gtest arguments]
set -u
test_binary="$1"
shift
. "$(dirname "$0")/../App/x-session-home.sh"
command -v openbox >/dev/null || { echo "openbox missing (package openbox)"; exit 1; }
xvfb-run -a -s "-screen 0 1600x1000x24" sh -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
  binary="$1"
  shift
  "$binary" "$@"
  status=$?
  kill $wm
  exit $status
' sh "$test_binary" "$@"
