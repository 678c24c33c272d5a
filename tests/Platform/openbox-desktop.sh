#!/usr/bin/env bash
# Runs a test binary on a bare X server of 1600 × 1000 with openbox, a window manager that frames
# windows and tells their frame (_NET_FRAME_EXTENTS). Usage: openbox-desktop.sh <test binary> [gtest arguments]
QV_WINDOW_MANAGER=openbox QV_SCREEN=1600x1000 exec "$(dirname "$0")/../App/x-desktop.sh" "$@"
