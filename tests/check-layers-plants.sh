#!/usr/bin/env bash
# scripts/check-layers must fail on a planted edge of each kind it guards: an include against the
# order, a widget file reaching a later core folder, two folders that include each other, an
# island that includes something outside it, the core library reaching a heavy folder above it, and
# one heavy folder reaching another that its library does not link; and on every spelling of an
# include that compiles. Each runs on a copy of the tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
plant() { # <file under src> <include line> <what>
  rm -rf "$work/tree" && mkdir -p "$work/tree/scripts"
  cp -r "$root/src" "$work/tree/src" && cp "$root/CMakeLists.txt" "$work/tree/"
  cp "$root/scripts/check-layers" "$work/tree/scripts/"
  printf '%s\n' "$2" | sed -i "1r /dev/stdin" "$work/tree/src/$1"
  if "$work/tree/scripts/check-layers" >/dev/null; then
    echo "check-layers missed $3: $1 with $2" >&2
    exit 1
  fi
}
"$root/scripts/check-layers"
plant SSH/SSHConnection.cpp '#include "Hosts/HostStore.h"' "an include against the order"
plant Platform/TrayIcon.cpp '#include "Hosts/TerminalTab.h"' "a widget file reaching a later core folder"
plant Views/WindowChromeStyler.cpp '#include "App/QuorvaneShell.h"' "two folders that include each other"
plant Terminal/Engine/TerminalScreen.cpp '#include "Logging/Logging.h"' "an island reaching outside"
plant Terminal/Engine/TerminalScreen.cpp '#include "../TerminalColors.h"' "an island reaching outside by a relative path"
plant Hosts/TerminalTab.cpp '#include "Speech/WhisperEngine.h"' "the core reaching a heavy folder's library"
plant Vesk/VeskProtocol.cpp '#include "Speech/WhisperEngine.h"' "a heavy folder reaching one its library does not link"
plant Support/SignalMessage.cpp '#include "Vesk/VeskProtocol.h"' "a heavy folder reaching one its library does not link"
# The same back-edge in every spelling the compiler takes.
for line in '#include <App/QuorvaneShell.h>' '#include "../App/QuorvaneShell.h"' '# include "App/QuorvaneShell.h"' \
            '#include  "App/QuorvaneShell.h"' '  #  include <App/QuorvaneShell.h>'; do
  plant Hosts/HostStore.cpp "$line" "an include against the order spelled $line"
done
plant Hosts/View/HostEditorView.cpp '#include "../../Support/View/RemoteScreenView.h"' "a relative path from a nested folder"
echo "every planted edge was caught"
