#!/usr/bin/env bash
# `cmake --install` into a throw-away prefix: the program, its desktop entry (naming the installed
# program and the "quorvane:" scheme) and its icon land in their XDG places.
# Usage: install-tree.sh <build folder>
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix/opt" >/dev/null
entry="$prefix/opt/share/applications/app.quorvane.Quorvane.desktop"
test -x "$prefix/opt/bin/quorvane"
test -f "$prefix/opt/share/icons/hicolor/scalable/apps/app.quorvane.Quorvane.svg"
grep -qx "Exec=$prefix/opt/bin/quorvane %u" "$entry"
grep -qx "MimeType=x-scheme-handler/quorvane;" "$entry"
grep -qx "Icon=app.quorvane.Quorvane" "$entry"
grep -qx "StartupWMClass=Quorvane" "$entry"
# Installed for real, the desktop database knows the scheme at once; a staged install (DESTDIR)
# leaves the caches to its package.
grep -qx "x-scheme-handler/quorvane=app.quorvane.Quorvane.desktop;" "$prefix/opt/share/applications/mimeinfo.cache"
DESTDIR="$prefix/stage" cmake --install "$1" --prefix /usr >/dev/null
test -f "$prefix/stage/usr/share/applications/app.quorvane.Quorvane.desktop"
test ! -e "$prefix/stage/usr/share/applications/mimeinfo.cache"
# A prefix the desktop-entry format would need quoting for is refused, not written half right.
if cmake --install "$1" --prefix "$prefix/with blank" >/dev/null 2>&1; then
  echo "a prefix with a blank was installed to" >&2
  exit 1
fi
echo ok
