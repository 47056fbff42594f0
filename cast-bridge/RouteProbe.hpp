#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "corvane/transport/NetworkEndpoint.hpp"

namespace quillmere::cast {

struct RouteProbeTiming {
  // How long a receiver may take to accept the probe's connection.
  std::chrono::steady_clock::duration limit = std::chrono::seconds(8);
  // Between attempts that found no route yet or were refused: the network may
  // still be coming up, so only the limit ends the probe.
  std::chrono::steady_clock::duration retryPause = std::chrono::milliseconds(250);
};

// One address of one interface, as the system lists them.
struct InterfaceAddress {
  std::string interfaceName;
  asio::ip::address address;
};

// This computer's address toward a receiver: the local address the system
// picks for a TCP connection to `endpoint`, made usable for a file share
// (`shareableAddress`). The connection is closed again at once; no byte is
// sent. Runs on a strand of its own on `background`; resumes its caller once.
// Throws server::CastFailure with the route text when no connection is ready
// within the limit, with the address text when the address cannot be shared,
// and std::system_error when the connection fails otherwise.
asio::awaitable<asio::ip::address> localAddressToward(asio::any_io_executor background,
                                                      corvane::NetworkEndpoint endpoint, RouteProbeTiming timing = {});

// A connection's local address as a share can use it: IPv4, and IPv6 outside
// fe80::/10, as they are; a link-local IPv6 address (which a URL cannot carry
// with its interface) becomes the first IPv4 address of its interface, which
// is its scope, or else the interface that holds it. None otherwise.
std::optional<asio::ip::address> shareableAddress(const asio::ip::address& local,
                                                  const std::vector<InterfaceAddress>& interfaces);

// The system's interface addresses (getifaddrs), in its order; none when the
// list cannot be read.
std::optional<std::vector<InterfaceAddress>> interfaceAddresses();

}  // namespace quillmere::cast
