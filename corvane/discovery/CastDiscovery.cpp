#include "corvane/discovery/CastDiscovery.hpp"

#include "platform/runtime/TaskRace.hpp"
#include "corvane/discovery/AvahiDiscoveryBackend.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/TaskHandle.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace corvane {

using quillmere::platform::StreamBuffering;
using quillmere::platform::StreamTermination;

namespace {

// True once `duration` has passed on the boot clock, or the wait was cancelled.
asio::awaitable<bool> timeIsUp(std::chrono::nanoseconds duration) {
  try {
    co_await quillmere::platform::sleepUntilBootTime(quillmere::platform::BootClock::now() + duration);
  } catch (...) {
  }
  co_return true;
}

}  // namespace

MakeDiscoveryBackend CastDiscovery::defaultBackend() { return &AvahiDiscoveryBackend::make; }

CastDiscovery::Stream<CastDiscovery::Event> CastDiscovery::events(std::optional<std::string> domain,
                                                                 const MakeDiscoveryBackend& makeBackend) {
  auto [stream, events] = Stream<Event>::make(StreamBuffering::unbounded());
  auto backend = makeBackend();
  // Handlers hold the producer; the stream's end drops the backend, which drops them.
  DiscoveryBackend::Handlers handlers;
  handlers.results = [events](std::vector<BrowseResult> results) {
    events.yield(Event::devicesFound(devices(results)));
  };
  handlers.waiting = [events](std::string text) { events.yield(Event::waiting(std::move(text))); };
  handlers.failed = [events](std::string text) {
    // The text goes in before the end, so the reader still gets it and then sees the stream
    // finish.
    events.yield(Event::failed(std::move(text)));
    events.finish();
  };
  // An emptiable slot shared with the termination handler: the exchange takes the backend out, so
  // cancel() is called at most once from here and the reference is dropped afterwards.
  auto holder = std::make_shared<std::shared_ptr<DiscoveryBackend>>(backend);
  events.onTermination([holder](StreamTermination) {
    if (auto ended = std::exchange(*holder, nullptr)) ended->cancel();
  });
  // Started last, with the termination handler in place, so a backend that fails at once is still
  // cancelled. The local `backend` keeps it alive until start() returns.
  backend->start(serviceType, domain, std::move(handlers));
  // A structured binding is not moved implicitly on return, so the move is spelled out.
  return std::move(stream);
}

bool CastDiscovery::namesAscending(const std::string& a, const std::string& b) {
  // One collator per thread: ICU collators are not to be shared between threads.
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    // Without a locale set, ICU's stand-in for C sorts every capital before every
    // small letter; the root order is what people expect then.
    auto locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status)) made.reset();
    if (made) {
      // Digit runs compare as numbers, so "kitchen 9" comes before "Kitchen 10"; by characters '1'
      // would sort before '9'.
      made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
      // Secondary strength ignores case but still tells accents apart.
      made->setStrength(icu::Collator::SECONDARY);
    }
    return made;
  }();
  // With no collator, or when a comparison fails below, plain byte order decides.
  if (!collator) return a < b;
  UErrorCode status = U_ZERO_ERROR;
  const auto order = collator->compare(icu::UnicodeString::fromUTF8(a), icu::UnicodeString::fromUTF8(b), status);
  return U_SUCCESS(status) ? order == UCOL_LESS : a < b;
}

std::vector<CastDevice> CastDiscovery::devices(const std::vector<BrowseResult>& results) {
  std::vector<CastDevice> found;
  std::map<std::string, std::size_t> seen;
  for (const auto& result : results) {
    auto device = CastDevice::fromService(result.endpoint, result.txt.value_or(std::map<std::string, std::string>{}));
    // Checked before sorting, so the backend's order decides which duplicate stays: "Den" then
    // "Den again" under one id leaves "Den".
    if (seen.contains(device.id)) continue;
    seen.emplace(device.id, found.size());
    found.push_back(std::move(device));
  }
  // Stable, so receivers whose names compare equal, such as "Den" and "den", keep the backend's
  // order.
  std::stable_sort(found.begin(), found.end(),
                   [](const CastDevice& a, const CastDevice& b) { return namesAscending(a.name, b.name); });
  return found;
}

CastDiscovery::Stream<std::vector<CastDevice>> CastDiscovery::devices(asio::any_io_executor executor,
                                                                      std::optional<std::string> domain,
                                                                      const MakeDiscoveryBackend& makeBackend) {
  auto [lists, output] = Stream<std::vector<CastDevice>>::make(StreamBuffering::unbounded());
  // The capture calls events() right here, so browsing has begun before the task first runs.
  auto task = quillmere::platform::spawn(
      executor, [events = events(std::move(domain), makeBackend), output]() mutable -> asio::awaitable<void> {
        while (auto event = co_await events.next()) {
          if (event->kind == Event::Kind::devices) output.yield(std::move(event->devices));
        }
        output.finish();
      });
  // Cancelling the task ends its reading of the inner stream, which in turn cancels the browser.
  output.onTermination([task](StreamTermination) { task.cancel(); });
  return std::move(lists);
}

asio::awaitable<std::vector<CastDevice>> CastDiscovery::scan(std::chrono::nanoseconds duration,
                                                             MakeDiscoveryBackend makeBackend) {
  auto executor = co_await asio::this_coro::executor;
  auto latest = std::make_shared<std::vector<CastDevice>>();
  // The collector keeps the newest list where the scan can read it after the race.
  auto collector = [executor, latest, makeBackend]() -> asio::awaitable<bool> {
    auto lists = devices(executor, std::nullopt, makeBackend);
    while (auto list = co_await lists.next()) *latest = std::move(*list);
    co_return false;
  };
  auto timer = [duration] { return timeIsUp(duration); };
  // A named awaitable: g++ 12 destroys temporaries of a co_await expression twice.
  auto race = quillmere::platform::firstOf<bool>(std::move(collector), std::move(timer));
  const bool timeIsUp = co_await std::move(race);
  // A browser that failed before the time was up leaves an empty scan.
  co_return timeIsUp ? *latest : std::vector<CastDevice>{};
}

asio::awaitable<std::optional<CastDevice>> CastDiscovery::find(std::string id, std::chrono::nanoseconds limit,
                                                                MakeDiscoveryBackend makeBackend) {
  auto executor = co_await asio::this_coro::executor;
  auto found = std::make_shared<std::optional<CastDevice>>();
  auto finder = [executor, found, id, makeBackend]() -> asio::awaitable<bool> {
    auto lists = devices(executor, std::nullopt, makeBackend);
    while (auto list = co_await lists.next()) {
      for (auto& device : *list) {
        if (device.id != id || !device.endpoint.connectAddress()) continue;
        *found = std::move(device);
        co_return true;
      }
    }
    co_return false;
  };
  auto timer = [limit] { return timeIsUp(limit); };
  // A named awaitable: g++ 12 destroys temporaries of a co_await expression twice.
  auto race = quillmere::platform::firstOf<bool>(std::move(finder), std::move(timer));
  co_await std::move(race);
  co_return *found;
}

}  // namespace corvane
