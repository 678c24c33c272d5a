#!/usr/bin/env bash
# Runs the announcement test in a network namespace of its own, with a private system bus and an
# Avahi daemon that sees only this namespace's loopback: mDNS never reaches a real interface.
# Usage: vesk-avahi.sh <test binary>
set -u
if ! unshare --net --mount true 2>/dev/null; then
  echo "skipped: this machine does not allow network namespaces"
  exit 77
fi
exec unshare --net --mount bash -s "$1" <<'INNER'
set -eu
binary="$1"
ip link set lo up
ip link set lo multicast on
dir=$(mktemp -d)
trap 'kill $(cat "$dir"/avahi.pid 2>/dev/null) $(cat "$dir"/bus.pid 2>/dev/null) 2>/dev/null; rm -rf "$dir"' EXIT
cat > "$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$dir/bus.conf" --fork --print-pid=3 3>"$dir/bus.pid"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus"
cat > "$dir/avahi.conf" <<EOF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[publish]
publish-workstation=no
EOF
# The daemon's pid file and socket go to a folder of this namespace only.
mkdir -p /run/avahi-daemon
mount -t tmpfs tmpfs /run/avahi-daemon
avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$dir/avahi.conf" >"$dir/avahi.log" 2>&1 &
echo $! >"$dir/avahi.pid"
for _ in $(seq 50); do
  grep -q "Server startup complete" "$dir/avahi.log" && break
  sleep 0.1
done
"$binary" --gtest_filter='VeskAdvertiserTest.*'
INNER
