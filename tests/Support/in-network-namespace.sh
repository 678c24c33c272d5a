#!/usr/bin/env bash
# Runs a test binary in a network namespace of its own under a bare X server started inside it:
# the ICE agent gathers candidates on every interface it sees, and none of them may be a real one.
# libnice never gathers on loopback, so the namespace gets a virtual Ethernet pair whose one
# address both peers use; packets to it stay on this computer. Exits 77 (skipped) where network
# namespaces or virtual interfaces are not allowed.
# Usage: in-network-namespace.sh <test binary> [arguments]
set -u
setup='ip link set lo up && ip link add qv0 type veth peer name qv1 && ip addr add 10.254.0.1/24 dev qv0 &&
       ip link set qv0 up && ip link set qv1 up'
if ! unshare --net sh -c "$setup" 2>/dev/null; then
  echo "skipped: this machine allows no network namespace with a virtual interface (unshare --net, veth)"
  exit 77
fi
export QV_IN_NETWORK_NAMESPACE=1
export QT_QPA_PLATFORM=xcb
exec unshare --net sh -c "$setup"' && exec xvfb-run -a -s "-screen 0 1280x800x24" "$@"' sh "$@"
