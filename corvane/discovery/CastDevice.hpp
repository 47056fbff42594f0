#pragma once

#include "corvane/transport/NetworkEndpoint.hpp"
#include "corvane/wire/Hashing.hpp"
#include "corvane/wire/OptionSet.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace corvane {

// One Cast receiver: who it is, what it is called, what it can do and where to
// connect. Identified by `id`; equality takes every field, so a receiver whose
// status text changed is a different value with the same id.
struct CastDevice {
  // The "ca" TXT value as bits.
  struct Capabilities : OptionSet<Capabilities> {
    static constexpr std::int64_t videoOut = 1;
    static constexpr std::int64_t videoIn = 2;
    static constexpr std::int64_t audioOut = 4;
    static constexpr std::int64_t audioIn = 8;
    static constexpr std::int64_t developerMode = 16;
    static constexpr std::int64_t multizoneGroup = 32;
  };

  CastDevice(std::string id, std::string name, std::optional<std::string> modelName, Capabilities capabilities,
             std::optional<std::string> statusText, NetworkEndpoint endpoint,
             std::map<std::string, std::string> txtRecord = {});

  // A receiver named by address; its id is "host:port".
  static CastDevice fromHost(const std::string& host, std::uint16_t port = NetworkEndpoint::defaultPort,
                             std::optional<std::string> name = std::nullopt);
  // A browse result: TXT "id", "fn", "md", "ca" and "rs", with the service's
  // instance name standing in for a missing id or name.
  static CastDevice fromService(const NetworkEndpoint& serviceEndpoint, const std::map<std::string, std::string>& txt);

  // Receivers that play video and audio unless told otherwise.
  static constexpr Capabilities defaultCapabilities{{Capabilities::videoOut | Capabilities::audioOut}};

  std::string id;
  std::string name;
  std::optional<std::string> modelName;
  Capabilities capabilities;
  std::optional<std::string> statusText;
  NetworkEndpoint endpoint;
  std::map<std::string, std::string> txtRecord;

  bool isGroup() const { return capabilities.contains(Capabilities::multizoneGroup); }
  bool supportsVideo() const { return capabilities.contains(Capabilities::videoOut); }
  // "Kitchen (M1)", or "Kitchen" without a model name.
  std::string description() const;

  friend bool operator==(const CastDevice&, const CastDevice&) = default;
  std::size_t hashValue() const {
    return hashFields(id, name, modelName, capabilities, statusText, endpoint, txtRecord);
  }
};

}  // namespace corvane
