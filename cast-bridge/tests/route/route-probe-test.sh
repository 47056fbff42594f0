#!/bin/bash
# The route probe between two network namespaces of its own, with nothing
# leaving this machine: "here" (the test's) and a peer held by a sleeping
# process. Two veth pairs join them: one with IPv4, a unique-local IPv6 and
# fixed link-local IPv6 addresses, one with link-local IPv6 only. The probe
# test reaches the peer's namespace through QUILLMERE_PEER_NETNS.
# Needs root (CI runs as root). Usage: route-probe-test.sh <test binary>
set -euo pipefail

binary=$1
if [[ $(id -u) != 0 ]]; then
  echo "needs root for the network namespaces" >&2
  exit 77
fi
if [[ ${QUILLMERE_ROUTE_NAMESPACE:-} != 1 ]]; then
  exec env QUILLMERE_ROUTE_NAMESPACE=1 unshare --net "$0" "$@"
fi

unshare --net sleep 600 &
peer=$!
trap 'kill $peer 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [[ $(readlink /proc/$peer/ns/net) != $(readlink /proc/self/ns/net) ]] && break
  sleep 0.02
done
there() { nsenter --net=/proc/$peer/ns/net "$@"; }

ip link set lo up
there ip link set lo up
# Fixed link-local addresses without duplicate detection, so every address is
# usable at once and the test knows them.
ip link add qp0 type veth peer name qp1
ip link add qq0 type veth peer name qq1
ip link set qp1 netns $peer
ip link set qq1 netns $peer
ip link set qp0 addrgenmode none
ip link set qq0 addrgenmode none
there ip link set qp1 addrgenmode none
there ip link set qq1 addrgenmode none

ip addr add 10.47.0.1/24 dev qp0
ip -6 addr add fd47::1/64 dev qp0 nodad
ip -6 addr add fe80::a1/64 dev qp0 nodad
ip -6 addr add fe80::a2/64 dev qq0 nodad
there ip addr add 10.47.0.2/24 dev qp1
there ip -6 addr add fd47::2/64 dev qp1 nodad
there ip -6 addr add fe80::b1/64 dev qp1 nodad
there ip -6 addr add fe80::b2/64 dev qq1 nodad
for link in qp0 qq0; do ip link set $link up; done
for link in qp1 qq1; do there ip link set $link up; done

QUILLMERE_PEER_NETNS=/proc/$peer/ns/net "$binary"
