#!/usr/bin/env bash
# Runs a test binary on a bare X server with a small window manager, so windows of other programs
# can be made active and typed into. Usage: x-desktop.sh <test binary> [gtest arguments]
# QV_WINDOW_MANAGER picks the manager: twm (default) or openbox, which frames windows and tells
# their frame (_NET_FRAME_EXTENTS); QV_SCREEN the screen's size (default 1280x800).
set -u
test_binary="$1"
shift
. "$(dirname "$0")/x-session-home.sh"
manager=${QV_WINDOW_MANAGER:-twm}
command -v "$manager" >/dev/null || { echo "$manager missing (package $manager)"; exit 1; }
xvfb-run -a -s "-screen 0 ${QV_SCREEN:-1280x800}x24" sh -c '
  manager="$1"
  shift
  if [ "$manager" = twm ]; then
    printf "NoTitle\nRandomPlacement\n" >"$HOME/.twmrc"
    # twm cannot open its fonts under a UTF-8 locale and would quit at once.
    LC_ALL=C twm -f "$HOME/.twmrc" 2>/dev/null &
  else
    openbox >/dev/null 2>&1 &
  fi
  wm=$!
  sleep 1
  binary="$1"
  shift
  "$binary" "$@"
  status=$?
  kill $wm
  exit $status
' sh "$manager" "$test_binary" "$@"
