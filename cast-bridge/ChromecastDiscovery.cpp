// Receivers for the page to choose from: one browse at a time, its events
// applied on the main thread, the list kept after the browse ends.
#include "cast-bridge/CastTexts.hpp"
#include "cast-bridge/Chromecast.hpp"

namespace quillmere::cast {

void Chromecast::startDiscovery() {
  stopDiscovery();
  devices_.clear();
  discoveryError_.clear();
  const std::uint64_t generation = discoveryGeneration_;
  std::weak_ptr<Chromecast> weak = weak_from_this();
  browser_ = platform::spawn(env_.main, [weak, generation, discover = env_.discover]() -> asio::awaitable<void> {
    auto events = discover();
    for (;;) {
      auto next = events.next();
      auto event = co_await std::move(next);
      if (!event) co_return;
      auto self = weak.lock();
      // An event that arrives after the browse was stopped is not applied.
      if (!self || self->discoveryGeneration_ != generation) co_return;
      if (event->kind == corvane::CastDiscoveryEvent::Kind::devices) {
        self->devices_ = std::move(event->devices);
        self->discoveryError_.clear();
      } else {
        // The browser's own words stay here; the page gets one sentence.
        self->discoveryError_ = std::string(texts::discoveryUnavailable);
      }
    }
  });
}

void Chromecast::stopDiscovery() {
  ++discoveryGeneration_;
  browser_.cancel();
  browser_ = {};
}

nlohmann::json Chromecast::devicesReply() const {
  auto list = nlohmann::json::array();
  for (const auto& device : devices_) list.push_back({{"id", device.id}, {"name", device.name}});
  return {{"devices", std::move(list)}, {"error", discoveryError_}};
}

}  // namespace quillmere::cast
