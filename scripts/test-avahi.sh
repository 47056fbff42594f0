# Sourced by tests that run a real Avahi daemon on a private network: the
# configuration of a private D-Bus system bus and of a daemon that publishes
# on one interface only, written into a work folder of the test's own.
#   write_private_bus_config <work>        -> <work>/bus.conf, socket <work>/system_bus_socket
#   write_avahi_config <work> <interface>  -> <work>/avahi.conf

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
