# Sourced by tests that run a real Avahi daemon on a private network: the
# configuration of a private D-Bus system bus and of a daemon that publishes
# on one interface only, written into a work folder of the test's own, and
# the steps that start them. Processes it starts are added to the caller's
# `pids` array, for the caller's cleanup to end.
#   write_private_bus_config <work>        -> <work>/bus.conf, socket <work>/system_bus_socket
#   write_avahi_config <work> <interface>  -> <work>/avahi.conf
#   add_veth_pair <name> <address> <peer> <peer address>   (addresses with their /prefix)
#   mount_avahi_run_folder                 a private tmpfs on /run/avahi-daemon (in a mount namespace of its own)
#   start_private_bus <work>               exports DBUS_SYSTEM_BUS_ADDRESS; fails when the bus does not start
#   start_avahi_daemon <work>              -> avahi_pid, log appended to <work>/avahi.log; fails when it does not serve

write_private_bus_config() {
  cat > "$1/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$1/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
}

write_avahi_config() {
  cat > "$1/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=$2
enable-dbus=yes
disallow-other-stacks=no
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-addresses=yes
[reflector]
enable-reflector=no
[rlimits]
CONF
}

# A veth pair, both ends up (avahi does not use loopback).
add_veth_pair() {
  ip link add "$1" type veth peer name "$3"
  ip addr add "$2" dev "$1"
  ip addr add "$4" dev "$3"
  ip link set "$1" up
  ip link set "$3" up
}

mount_avahi_run_folder() {
  mkdir -p /run/avahi-daemon
  mount -t tmpfs tmpfs /run/avahi-daemon
}

start_private_bus() {
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$1/system_bus_socket"
  dbus-daemon --config-file="$1/bus.conf" --nofork --nopidfile &
  pids+=($!)
  for _ in $(seq 100); do [[ -S $1/system_bus_socket ]] && return 0; sleep 0.05; done
  return 1
}

# Serving once the log has one more startup line than before (a test may
# start the daemon again after stopping it).
start_avahi_daemon() {
  local before
  before=$(grep -c 'Server startup complete' "$1/avahi.log" 2>/dev/null || true)
  avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f "$1/avahi.conf" >> "$1/avahi.log" 2>&1 &
  avahi_pid=$!
  pids+=($avahi_pid)
  for _ in $(seq 150); do
    (( $(grep -c 'Server startup complete' "$1/avahi.log") > ${before:-0} )) && return 0
    sleep 0.1
  done
  return 1
}
