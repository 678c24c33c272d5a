#!/usr/bin/env bash
# scripts/check-layers must fail on a planted edge of each kind it guards: an include against the
# order, a widget file reaching a later core folder, two folders that include each other, an
# island that includes something outside it, and the core library reaching a heavy folder above it.
# Each runs on a copy of the tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
plant() { # <file under src> <include> <what>
  rm -rf "$work/tree" && mkdir -p "$work/tree/scripts"
  cp -r "$root/src" "$work/tree/src" && cp "$root/CMakeLists.txt" "$work/tree/"
  cp "$root/scripts/check-layers" "$work/tree/scripts/"
  sed -i "1a #include \"$2\"" "$work/tree/src/$1"
  if "$work/tree/scripts/check-layers" >/dev/null; then
    echo "check-layers missed $3: $1 including $2" >&2
    exit 1
  fi
}
"$root/scripts/check-layers"
plant SSH/SSHConnection.cpp Hosts/HostStore.h "an include against the order"
plant Platform/TrayIcon.cpp Hosts/TerminalTab.h "a widget file reaching a later core folder"
plant Views/WindowChromeStyler.cpp App/QuorvaneShell.h "two folders that include each other"
plant Terminal/Engine/TerminalScreen.cpp Logging/Logging.h "an island reaching outside"
plant Hosts/TerminalTab.cpp Speech/WhisperEngine.h "the core reaching a heavy folder's library"
echo "every planted edge was caught"
