#include "corvane/discovery/AvahiDiscoveryBackend.hpp"
#include "corvane/discovery/CastDeviceBrowser.hpp"
#include "corvane/discovery/CastDiscovery.hpp"
#include "corvane/discovery/tests/FakeDiscoveryBackend.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace corvane {
namespace {

using testing::FakeDiscoveryBackend;
using testing::receiverResult;
using Event = CastDiscovery::Event;

std::vector<std::string> namesOf(const std::vector<CastDevice>& devices) {
  std::vector<std::string> names;
  for (const auto& device : devices) names.push_back(device.name);
  return names;
}

// Runs one coroutine to its result; get() rethrows what it threw. restart() is needed because an
// io_context that ran out of work stays stopped, and a second run() would return at once.
template <class T>
T runToEnd(asio::io_context& io, asio::awaitable<T> task) {
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

struct DiscoveryTest : ::testing::Test {
  std::shared_ptr<FakeDiscoveryBackend> backend = std::make_shared<FakeDiscoveryBackend>();
  // Reads the member at each call, so a test can swap in a fresh fake between two runs. The
  // fixture's own reference keeps the fake alive for checks after the stream has let go of it.
  MakeDiscoveryBackend make = [this] { return backend; };
  asio::io_context io;

  std::optional<Event> next(CastDiscovery::Stream<Event>& events) { return runToEnd(io, events.next()); }
};

TEST_F(DiscoveryTest, EventsFollowTheBrowserUntilItFails) {
  auto events = CastDiscovery::events(std::nullopt, make);
  EXPECT_EQ(backend->startedType, "_googlecast._tcp");
  EXPECT_FALSE(backend->startedDomain);

  backend->results({receiverResult("a", {{"id", "1"}, {"fn", "Kitchen 10"}}),
                    receiverResult("b", {{"id", "2"}, {"fn", "kitchen 9"}}),
                    receiverResult("c", {{"id", "3"}, {"fn", "Attic"}})});
  backend->waiting("Daemon not running");
  backend->results({receiverResult("a", {{"id", "1"}, {"fn", "Kitchen 10"}})});
  backend->results({});
  backend->failed("Daemon connection failed");
  backend->results({receiverResult("late", {})});  // after the end: nobody hears it

  auto first = next(events);
  ASSERT_TRUE(first);
  // Case is ignored and 9 sorts before 10, so the order differs from both the order of arrival and
  // plain byte order.
  EXPECT_THAT(namesOf(first->devices), ::testing::ElementsAre("Attic", "kitchen 9", "Kitchen 10"));
  EXPECT_EQ(next(events), Event::waiting("Daemon not running"));
  EXPECT_THAT(namesOf(next(events)->devices), ::testing::ElementsAre("Kitchen 10"));
  // An empty result set is still news: it tells the reader that the last receiver has gone.
  EXPECT_EQ(next(events), Event::devicesFound({}));
  EXPECT_EQ(next(events), Event::failed("Daemon connection failed"));
  EXPECT_FALSE(next(events));
  EXPECT_TRUE(backend->cancelled);
}

TEST_F(DiscoveryTest, DevicesAreOnePerIdSortedByName) {
  const auto devices = CastDiscovery::devices({
      receiverResult("one", {{"id", "same"}, {"fn", "Den"}}),
      receiverResult("two", {{"id", "same"}, {"fn", "Den again"}}),
      receiverResult("Zeta", {}),
      receiverResult("alpha", {}),
      receiverResult("three", {{"id", "x"}, {"fn", "Bedroom"}, {"md", ""}}),
  });
  // "Den again" is dropped as the second result with id "same". The two results without TXT values
  // go by their service names, and "alpha" precedes "Bedroom" although its small letter has the
  // higher byte value.
  EXPECT_THAT(namesOf(devices), ::testing::ElementsAre("alpha", "Bedroom", "Den", "Zeta"));
  EXPECT_EQ(devices[2].id, "same");
  EXPECT_FALSE(devices[1].modelName);
  // An empty "md" gives no model name, yet the raw record keeps the entry as it came.
  EXPECT_EQ(devices[1].txtRecord.at("md"), "");
  EXPECT_EQ(devices[0].capabilities.rawValue, 0);
}

TEST_F(DiscoveryTest, AReaderThatStopsCancelsTheBrowser) {
  {
    // The inner scope drops the stream without reading the buffered result, and that alone must
    // cancel the browser.
    auto events = CastDiscovery::events("example.org", make);
    EXPECT_EQ(backend->startedDomain, "example.org");
    backend->results({receiverResult("a", {})});
    EXPECT_FALSE(backend->cancelled);
  }
  EXPECT_TRUE(backend->cancelled);
}

TEST_F(DiscoveryTest, DeviceListsDropTheProblemsAndEndQuietlyOnFailure) {
  auto lists = CastDiscovery::devices(io.get_executor(), std::nullopt, make);
  backend->waiting("Daemon not running");
  backend->results({receiverResult("a", {{"fn", "Hall"}})});
  backend->failed("gone");
  // The waiting text came first but is skipped, so the first item read is the list.
  auto first = runToEnd(io, lists.next());
  ASSERT_TRUE(first);
  EXPECT_THAT(namesOf(*first), ::testing::ElementsAre("Hall"));
  EXPECT_FALSE(runToEnd(io, lists.next()));
}

TEST_F(DiscoveryTest, ScanGivesTheListCurrentAtTheEndOrNothingAfterAFailure) {
  auto scan = asio::co_spawn(io, CastDiscovery::scan(std::chrono::milliseconds(50), make), asio::use_future);
  // Lets the scan start its backend before results are fed to it, while its 50 ms are still
  // running. run_for() stops here on its time limit with work left, so the run() below needs no
  // restart.
  io.run_for(std::chrono::milliseconds(10));
  backend->results({receiverResult("a", {{"fn", "Hall"}})});
  backend->results({receiverResult("a", {{"fn", "Hall"}}), receiverResult("b", {{"fn", "Attic"}})});
  io.run();
  // The second list replaced the first; lists are not merged.
  EXPECT_THAT(namesOf(scan.get()), ::testing::ElementsAre("Attic", "Hall"));
  EXPECT_TRUE(backend->cancelled);

  backend = std::make_shared<FakeDiscoveryBackend>();
  auto failing = asio::co_spawn(io, CastDiscovery::scan(std::chrono::seconds(5), make), asio::use_future);
  // The run() above used up the context's work and stopped it, so it must be restarted for the
  // second scan.
  io.restart();
  io.run_for(std::chrono::milliseconds(10));
  backend->results({receiverResult("a", {{"fn", "Hall"}})});
  backend->failed("gone");
  io.run();
  // "Hall" had been reported, but a failure before the five seconds are up discards the list.
  EXPECT_TRUE(failing.get().empty());
}

TEST_F(DiscoveryTest, FindGivesTheReceiverWithThatIdOnceItHasAnAddressOrNothing) {
  auto found = asio::co_spawn(io, CastDiscovery::find("b-id", std::chrono::seconds(5), make), asio::use_future);
  io.run_for(std::chrono::milliseconds(10));
  const BrowseResult unresolved{NetworkEndpoint::service({"b", "_googlecast._tcp", "local.", std::nullopt, std::nullopt}),
                                std::map<std::string, std::string>{{"id", "b-id"}}};
  backend->results({receiverResult("a", {{"id", "a-id"}}), unresolved});
  backend->results({receiverResult("a", {{"id", "a-id"}}), receiverResult("b", {{"id", "b-id"}, {"fn", "Hall"}})});
  io.run();
  const auto device = found.get();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->name, "Hall");
  EXPECT_TRUE(device->endpoint.connectAddress());
  EXPECT_TRUE(backend->cancelled);

  backend = std::make_shared<FakeDiscoveryBackend>();
  auto missing = asio::co_spawn(io, CastDiscovery::find("b-id", std::chrono::milliseconds(50), make), asio::use_future);
  io.restart();
  io.run_for(std::chrono::milliseconds(10));
  backend->results({receiverResult("a", {{"id", "a-id"}}), unresolved});
  io.run();
  EXPECT_FALSE(missing.get());
}

TEST_F(DiscoveryTest, BrowserKeepsTheLastListAndTheFailureText) {
  CastDeviceBrowser browser(io.get_executor(), make);
  std::vector<CastDeviceBrowser::Property> told;
  browser.addObserver([&](CastDeviceBrowser::Property property) { told.push_back(property); });
  auto run = asio::co_spawn(io, browser.run(), asio::use_future);
  // Gives run() time to reach its first read, so that the backend is started and isBrowsing
  // already set.
  io.run_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(browser.isBrowsing());
  backend->waiting("Daemon not running");
  backend->results({receiverResult("a", {{"fn", "Hall"}})});
  backend->results({receiverResult("a", {{"fn", "Hall"}})});  // equal: nobody is told
  backend->failed("gone");
  io.run();
  run.get();
  EXPECT_FALSE(browser.isBrowsing());
  EXPECT_EQ(browser.problem(), "gone");
  // The failure changes the problem text but leaves the last device list standing.
  EXPECT_THAT(namesOf(browser.devices()), ::testing::ElementsAre("Hall"));
  using P = CastDeviceBrowser::Property;
  // In order: browsing starts, the waiting text is set, the list arrives and clears that text, the
  // failure sets a new one, browsing ends. The repeated list adds nothing, since devices and
  // problem both stay equal.
  EXPECT_THAT(told, ::testing::ElementsAre(P::isBrowsing, P::problem, P::devices, P::problem, P::problem,
                                           P::isBrowsing));
}

// Without a system bus to reach the daemon on, the real browser says so and ends,
// instead of staying quiet. (With a bus but no daemon it waits: see the daemon test.)
TEST(AvahiDiscovery, FailsPlainlyWhenNoDaemonCanBeReached) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus", 1);
  auto events = CastDiscovery::events();
  asio::io_context io;
  // Nothing is fired by hand here: the event comes from the real backend, and runToEnd() waits for
  // it.
  auto first = runToEnd(io, events.next());
  ASSERT_TRUE(first);
  EXPECT_EQ(first, Event::failed("Daemon not running"));
  EXPECT_FALSE(runToEnd(io, events.next()));
}

}  // namespace
}  // namespace corvane
