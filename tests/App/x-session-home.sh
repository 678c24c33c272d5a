# Sourced by the tests that run a program on a bare X server: checks for xvfb-run and gives the
# program a throw-away home (removed on exit) with no session bus, on the xcb platform, in an X11
# session even when the tests are started from a Wayland desktop.
command -v xvfb-run >/dev/null || { echo "xvfb-run missing (package xvfb)"; exit 1; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
       XDG_CACHE_HOME="$home/cache" DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=xcb
export XDG_SESSION_TYPE=x11
unset WAYLAND_DISPLAY
# QV_DESKTOP_FONT ("DejaVu Sans 11", say) is the desktop's font, as GTK's settings hand it to Qt's GTK
# platform theme (QT_QPA_PLATFORMTHEME=gtk3): the program then lays out in that font.
if [ -n "${QV_DESKTOP_FONT:-}" ]; then
  mkdir -p "$home/xdg/gtk-3.0"
  printf '[Settings]\ngtk-font-name=%s\n' "$QV_DESKTOP_FONT" >"$home/xdg/gtk-3.0/settings.ini"
  export XDG_CONFIG_DIRS="$home/xdg:${XDG_CONFIG_DIRS:-/etc/xdg}"
fi
