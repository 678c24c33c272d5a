#!/usr/bin/env bash
# Runs a test binary on a bare X server with a small window manager (twm), so windows of other
# programs can be made active and typed into. Usage: x-desktop.sh <test binary> [gtest arguments]
set -u
test_binary="$1"
shift
. "$(dirname "$0")/x-session-home.sh"
command -v twm >/dev/null || { echo "twm missing (package twm)"; exit 1; }
xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
  printf "NoTitle\nRandomPlacement\n" >"$HOME/.twmrc"
  twm -f "$HOME/.twmrc" 2>/dev/null &
  wm=$!
  sleep 0.5
  binary="$1"
  shift
  "$binary" "$@"
  status=$?
  kill $wm
  exit $status
' sh "$test_binary" "$@"
