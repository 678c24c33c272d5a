#!/usr/bin/env bash
# Runs the screenshot test on a bare X server with a stand-in system tray and a throw-away home.
# Usage: app-renders-german.sh <tray-helper> <test binary>
set -u
helper="$1"
test_binary="$2"
command -v xvfb-run >/dev/null || { echo "xvfb-run missing (package xvfb)"; exit 1; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
       XDG_CACHE_HOME="$home/cache" DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
  "$1" >/dev/null &
  tray=$!
  "$2"
  status=$?
  kill $tray
  exit $status
' sh "$helper" "$test_binary"
