/*
 * Turns the discovery event stream into observable properties. run() reads events in a loop on the
 * main executor and passes changes through store(), which skips equal values and tells observers
 * after the field is set. The loop holds a plain `this`, so the browser must outlive run().
 */
#include "corvane/discovery/CastDeviceBrowser.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

namespace corvane {

CastDeviceBrowser::CastDeviceBrowser(asio::any_io_executor mainExecutor, MakeDiscoveryBackend makeBackend)
    : main_(std::move(mainExecutor)), makeBackend_(std::move(makeBackend)) {}

std::uint64_t CastDeviceBrowser::addObserver(Observer observer) {
  const auto token = nextObserver_++;
  observers_.emplace(token, std::move(observer));
  return token;
}

void CastDeviceBrowser::removeObserver(std::uint64_t token) { observers_.erase(token); }

template <class T>
void CastDeviceBrowser::store(T& field, T value, Property property) {
  if (field == value) return;
  field = std::move(value);
  // A copy, so an observer may add or remove observers while being told; one removed in this round
  // can still be called.
  auto observers = observers_;
  for (auto& [token, observer] : observers) observer(property);
}

asio::awaitable<void> CastDeviceBrowser::run() {
  co_await asio::co_spawn(
      main_,
      [this]() -> asio::awaitable<void> {
        store(isBrowsing_, true, Property::isBrowsing);
        auto events = CastDiscovery::events(std::nullopt, makeBackend_);
        for (;;) {
          std::optional<CastDiscoveryEvent> event;
          try {
            event = co_await events.next();
          } catch (...) {
            break;  // the task was cancelled: browsing ends
          }
          if (!event) break;
          if (event->kind == CastDiscoveryEvent::Kind::devices) {
            store(devices_, std::move(event->devices), Property::devices);
            store(problem_, std::optional<std::string>(), Property::problem);
          } else {
            // Takes waiting and failed alike. After a failure the stream ends, the next read
            // leaves the loop, and this text stays.
            store(problem_, std::optional<std::string>(event->text), Property::problem);
          }
        }
        store(isBrowsing_, false, Property::isBrowsing);
      },
      asio::use_awaitable);
}

}  // namespace corvane
