#!/usr/bin/env bash
# Runs a test binary in a network namespace of its own, with only loopback up, under a bare X
# server started inside it: the ICE agent gathers candidates on every interface it sees, and none
# of them may be a real one. Exits 77 (skipped) where namespaces are not allowed.
# Usage: in-network-namespace.sh <test binary> [arguments]
set -u
if ! unshare --net true 2>/dev/null; then
  echo "skipped: this machine does not allow network namespaces (unshare --net)"
  exit 77
fi
export QV_IN_NETWORK_NAMESPACE=1
export QT_QPA_PLATFORM=xcb
exec unshare --net sh -c 'ip link set lo up && exec xvfb-run -a -s "-screen 0 1280x800x24" "$@"' sh "$@"
