#pragma once

#include "corvane/discovery/CastDevice.hpp"
#include "corvane/discovery/DiscoveryBackend.hpp"
#include "platform/runtime/AsyncStream.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// One piece of news from a browser.
struct CastDiscoveryEvent {
  enum class Kind { devices, waiting, failed };

  static CastDiscoveryEvent devicesFound(std::vector<CastDevice> devices) { return {Kind::devices, std::move(devices), {}}; }
  static CastDiscoveryEvent waiting(std::string text) { return {Kind::waiting, {}, std::move(text)}; }
  static CastDiscoveryEvent failed(std::string text) { return {Kind::failed, {}, std::move(text)}; }

  Kind kind;
  // For `devices`: the complete current list, one per id, sorted by name.
  std::vector<CastDevice> devices;
  // For `waiting` and `failed`: the browser's own text.
  std::string text;

  friend bool operator==(const CastDiscoveryEvent&, const CastDiscoveryEvent&) = default;
};

// Finding receivers by DNS-SD. Each stream owns its own browser; streams share nothing.
//
// Threads: a stream's browser runs on its backend's own thread and only yields into
// the stream, whose buffer has no limit, so the browser never waits for its reader.
// The reader reads on its own executor; ending the reading cancels the browser.
class CastDiscovery {
 public:
  using Event = CastDiscoveryEvent;
  template <class T>
  using Stream = quillmere::platform::AsyncStream<T>;

  static inline const std::string serviceType = "_googlecast._tcp";

  // Browsing starts at once. The stream ends after a `failed` event, or when its
  // reader stops (cancels or drops it). No domain: the daemon's default domains.
  static Stream<Event> events(std::optional<std::string> domain = std::nullopt,
                              const MakeDiscoveryBackend& makeBackend = defaultBackend());
  // One device per id (the first result met wins), sorted by name as people sort
  // file names: case ignored, runs of digits by their value, the user's locale.
  static std::vector<CastDevice> devices(const std::vector<BrowseResult>& results);
  // Just the device lists; a failure ends the stream without an error. The
  // forwarding task runs on `executor`, which must be serial.
  static Stream<std::vector<CastDevice>> devices(asio::any_io_executor executor,
                                                 std::optional<std::string> domain = std::nullopt,
                                                 const MakeDiscoveryBackend& makeBackend = defaultBackend());
  // The list current after `duration`; empty when the browser failed before.
  static asio::awaitable<std::vector<CastDevice>> scan(std::chrono::nanoseconds duration = std::chrono::seconds(3),
                                                       MakeDiscoveryBackend makeBackend = defaultBackend());

  // The receiver with this id as discovery reports it now, with an address to
  // connect to; nothing when it is not found within `limit` or the browser fails.
  static asio::awaitable<std::optional<CastDevice>> find(std::string id, std::chrono::nanoseconds limit,
                                                         MakeDiscoveryBackend makeBackend = defaultBackend());

  static MakeDiscoveryBackend defaultBackend();
  // The order of device names: true when `a` comes before `b`.
  static bool namesAscending(const std::string& a, const std::string& b);
};

}  // namespace corvane
