#pragma once

#include "corvane/wire/Hashing.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace corvane {

// Where a receiver is: a host and port, or a DNS-SD service. A service found by
// discovery carries the address its resolution gave, which is where the transport
// connects; the service's own name stays its identity.
class NetworkEndpoint {
 public:
  static constexpr std::uint16_t defaultPort = 8009;

  struct HostPort {
    std::string host;
    std::uint16_t port = defaultPort;
    friend bool operator==(const HostPort&, const HostPort&) = default;
    std::size_t hashValue() const { return hashFields(host, port); }
  };

  struct Service {
    std::string name;
    std::string type;
    std::string domain;
    std::optional<std::string> interfaceName;
    std::optional<HostPort> resolved;
    friend bool operator==(const Service&, const Service&) = default;
    std::size_t hashValue() const { return hashFields(name, type, domain, interfaceName, resolved); }
  };

  // Port 0 cannot be connected to; like any refused number it becomes 8009.
  static NetworkEndpoint hostPort(std::string host, std::uint16_t port = defaultPort) {
    return NetworkEndpoint(HostPort{std::move(host), port == 0 ? defaultPort : port});
  }
  static NetworkEndpoint service(Service service) { return NetworkEndpoint(std::move(service)); }

  const HostPort* asHostPort() const { return std::get_if<HostPort>(&value_); }
  const Service* asService() const { return std::get_if<Service>(&value_); }
  // The address to connect to, when there is one.
  std::optional<HostPort> connectAddress() const;

  friend bool operator==(const NetworkEndpoint&, const NetworkEndpoint&) = default;
  std::size_t hashValue() const {
    return asHostPort() ? hashFields(0, *asHostPort()) : hashFields(1, *asService());
  }

 private:
  explicit NetworkEndpoint(std::variant<HostPort, Service> value) : value_(std::move(value)) {}
  std::variant<HostPort, Service> value_;
};

inline std::optional<NetworkEndpoint::HostPort> NetworkEndpoint::connectAddress() const {
  if (const auto* address = asHostPort()) return *address;
  return asService()->resolved;
}

}  // namespace corvane
