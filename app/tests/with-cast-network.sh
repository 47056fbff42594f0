#!/bin/bash
# Runs a command on a local network of its own, with a real Avahi daemon: a
# veth pair (avahi does not use loopback) whose ends carry 10.213.7.1 and
# 10.213.7.2, a private D-Bus system bus and the daemon publishing on the
# first end only. Nothing leaves this machine: it runs only inside the private
# network namespace that scripts/with-display makes as root, and adds a mount
# namespace for the daemon's run folder. The command gets
# DBUS_SYSTEM_BUS_ADDRESS and QUILLMERE_CAST_ADDRESS (the published address).
# Usage: with-cast-network.sh <command...>   (skips with 77 elsewhere)
set -euo pipefail

if [[ $(id -u) != 0 || ${QUILLMERE_TEST_NETNS:-} != 1 ]]; then
  echo "needs root inside the private network namespace of scripts/with-display" >&2
  exit 77
fi
if [[ ${QUILLMERE_CAST_MOUNTS:-} != 1 ]]; then
  exec env QUILLMERE_CAST_MOUNTS=1 unshare --mount --propagation private "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip link del qcast0 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip link add qcast0 type veth peer name qcast1
ip addr add 10.213.7.1/24 dev qcast0
ip addr add 10.213.7.2/24 dev qcast1
ip link set qcast0 up
ip link set qcast1 up
mkdir -p /run/avahi-daemon
mount -t tmpfs tmpfs /run/avahi-daemon

source "$(dirname "$0")/../../scripts/test-avahi.sh"
write_private_bus_config "$work"
write_avahi_config "$work" qcast0

export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus_socket"
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile &
pids+=($!)
for _ in $(seq 100); do [[ -S $work/system_bus_socket ]] && break; sleep 0.05; done
avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f "$work/avahi.conf" > "$work/avahi.log" 2>&1 &
pids+=($!)
for _ in $(seq 150); do grep -q 'Server startup complete' "$work/avahi.log" && break; sleep 0.1; done
grep -q 'Server startup complete' "$work/avahi.log" || { cat "$work/avahi.log" >&2; exit 1; }

export QUILLMERE_CAST_ADDRESS=10.213.7.1
"$@"
