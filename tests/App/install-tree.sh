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
# A prefix the desktop-entry format would need quoting for is refused, not written half right.
if cmake --install "$1" --prefix "$prefix/with blank" >/dev/null 2>&1; then
  echo "a prefix with a blank was installed to" >&2
  exit 1
fi
echo ok
