#!/usr/bin/env bash
# Runs the accessibility client test on a bare X server with a throw-away home; the test starts its
# own session bus, on which the accessibility bus is launched.
# Usage: app-accessibility.sh <test binary>
set -u
test_binary="$1"
. "$(dirname "$0")/x-session-home.sh"
xvfb-run -a -s "-screen 0 1280x800x24" "$test_binary"
