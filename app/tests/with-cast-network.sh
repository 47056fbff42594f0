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

source "$(dirname "$0")/../../scripts/test-avahi.sh"
add_veth_pair qcast0 10.213.7.1/24 qcast1 10.213.7.2/24
mount_avahi_run_folder
write_private_bus_config "$work"
write_avahi_config "$work" qcast0
start_private_bus "$work" || { echo "the private bus did not start" >&2; exit 1; }
start_avahi_daemon "$work" || { cat "$work/avahi.log" >&2; exit 1; }

export QUILLMERE_CAST_ADDRESS=10.213.7.1
"$@"
