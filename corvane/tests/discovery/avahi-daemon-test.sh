#!/bin/bash
# Discovery against a real avahi-daemon, with nothing leaving this machine: a network
# namespace of its own (a veth pair whose two ends both stay in it, because avahi
# does not use loopback), a private D-Bus system bus and a private daemon config.
# Needs root (CI runs as root). Usage: avahi-daemon-test.sh <probe binary>
set -euo pipefail

probe=$1
if [[ $(id -u) != 0 ]]; then
  echo "needs root for the network namespace" >&2
  exit 77
fi

if [[ ${CORVANE_IN_NAMESPACE:-} != 1 ]]; then
  # A new network and mount namespace: the veth pair, the bus and the daemon's
  # run folder vanish with it.
  exec env CORVANE_IN_NAMESPACE=1 unshare --net --mount --propagation private "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- probe output:" >&2
  cat "$work/probe.log" >&2 || true
  echo "--- daemon output:" >&2
  cat "$work/avahi.log" >&2 || true
  echo "--- publisher output:" >&2
  cat "$work/publish.log" >&2 || true
  exit 1
}

# Waits up to 15 s for a probe line matching the pattern after line $2.
expect_line() {
  local pattern=$1 after=${2:-0}
  for _ in $(seq 150); do
    if tail -n +"$((after + 1))" "$work/probe.log" | grep -qE "$pattern"; then return 0; fi
    sleep 0.1
  done
  fail "no line matching '$pattern'"
}
lines() { wc -l < "$work/probe.log"; }

source "$(dirname "$0")/../../../scripts/test-avahi.sh"
ip link set lo up
add_veth_pair cvtest0 10.213.0.1/24 cvtest1 10.213.0.2/24
mount_avahi_run_folder
write_private_bus_config "$work"
write_avahi_config "$work" cvtest0
start_private_bus "$work" || fail "the private bus did not start"

# A bus without a daemon: the browser waits, it does not fail.
"$probe" 60 > "$work/probe.log" &
pids+=($!)
expect_line '^waiting: Daemon not running$'

# Starts the daemon and waits until it serves.
start_daemon() {
  start_avahi_daemon "$work" || fail "the daemon did not start"
  daemon=$avahi_pid
}
publish() {
  avahi-publish -s "Corvane Test Receiver" _googlecast._tcp 8009 "id=c0ffee" "fn=Living Room" "md=Fake Model" \
    >> "$work/publish.log" 2>&1 &
  publisher=$!
  pids+=($publisher)
}
found='^devices: Living Room=c0ffee@10\.213\.0\.[12]:8009$'
start_daemon

mark=$(lines)
publish
expect_line "$found" "$mark"

# The service goes away.
mark=$(lines)
kill "$publisher"
expect_line '^devices:$' "$mark"

# The daemon goes away: what it found is withdrawn, the browser waits, and it
# finds the receiver again once a daemon is back.
publish
mark=$(lines)
expect_line "$found" "$mark"
mark=$(lines)
kill "$daemon"
wait "$daemon" 2>/dev/null || true
expect_line '^devices:$' "$mark"
expect_line '^waiting: ' "$mark"
kill "$publisher" 2>/dev/null || true
wait "$publisher" 2>/dev/null || true
mark=$(lines)
start_daemon
publish
expect_line "$found" "$mark"

grep -q '^failed' "$work/probe.log" && fail "the browser failed"
echo "PASS"
