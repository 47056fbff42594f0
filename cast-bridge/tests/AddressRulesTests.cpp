// Which local address a share can be offered on, from a connection's local
// address and the interface list (the namespace test covers real interfaces).
#include <gtest/gtest.h>

#include <net/if.h>

#include "cast-bridge/RouteProbe.hpp"

namespace quillmere::cast {
namespace {

asio::ip::address address(const char* text) { return asio::ip::make_address(text); }

TEST(ShareableAddress, IPv4AndRoutableIPv6StayAndLinkLocalIPv6BecomesItsInterfacesIPv4) {
  const unsigned loopback = ::if_nametoindex("lo");
  ASSERT_NE(loopback, 0u);
  const std::vector<InterfaceAddress> interfaces = {
      {"lo", address("127.0.0.1")},
      {"wlan0", address("fe80::1")},
      {"wlan0", address("192.168.1.20")},
      {"wlan0", address("192.168.1.21")},
      {"eth1", address("fe80::2")},
  };
  struct Case {
    asio::ip::address local;
    std::optional<asio::ip::address> shared;
  } cases[] = {
      {address("192.168.1.20"), address("192.168.1.20")},
      {address("2001:db8::5"), address("2001:db8::5")},
      {address("fd12:3456::5"), address("fd12:3456::5")},
      {address("::ffff:10.0.0.7"), address("10.0.0.7")},
      // No scope: the interface that holds the address decides.
      {address("fe80::1"), address("192.168.1.20")},
      {address("fe80::2"), std::nullopt},
      {address("fe80::3"), std::nullopt},
      // The scope names the interface.
      {asio::ip::address_v6(address("fe80::9").to_v6().to_bytes(), loopback), address("127.0.0.1")},
  };
  for (const auto& c : cases) EXPECT_EQ(shareableAddress(c.local, interfaces), c.shared) << c.local.to_string();
}

TEST(ShareableAddress, TheSystemListHasTheLoopback) {
  const auto interfaces = interfaceAddresses();
  ASSERT_TRUE(interfaces.has_value());
  EXPECT_NE(std::find_if(interfaces->begin(), interfaces->end(),
                         [](const InterfaceAddress& entry) { return entry.address == address("127.0.0.1"); }),
            interfaces->end());
}

}  // namespace
}  // namespace quillmere::cast
