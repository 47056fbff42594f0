/*
 * Checks the boot clock against the system's monotonic clock and in a real sleep, then drives
 * ManualClock by hand to see which sleepers wake. The manual test advances time and then polls the
 * context, since woken coroutines run there.
 */
#include "platform/runtime/Clock.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <time.h>

#include "platform/runtime/TaskHandle.hpp"

namespace quillmere::platform {
namespace {

using namespace std::chrono_literals;

TEST(BootClock, CountsAtLeastAsMuchAsTheMonotonicClock) {
  static_assert(std::chrono::is_clock_v<BootClock>);
  timespec monotonic{};
  ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
  // Read after the monotonic clock and compared with its whole seconds, so the lower bound holds
  // even when the two are almost equal.
  auto boot = BootClock::now().time_since_epoch();
  EXPECT_GE(boot, std::chrono::seconds(monotonic.tv_sec));
  EXPECT_LE(boot, BootClock::now().time_since_epoch());
}

TEST(BootClock, SuspendAwareSleepEndsAfterTheDeadlineInCappedSteps) {
  asio::io_context context;
  SystemBootClock clock(5ms);
  BootClock::time_point deadline, woke;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        deadline = clock.now() + 30ms;
        co_await clock.sleepUntil(deadline);
        woke = clock.now();
      },
      asio::detached);
  context.run();
  // No upper bound: a busy machine may wake the coroutine late.
  EXPECT_GE(woke, deadline);
}

TEST(ManualClock, SleepersWakeOnlyWhenTimePassesTheirDeadline) {
  asio::io_context context;
  ManualClock clock;
  std::vector<std::string> woke;
  auto sleeper = [&](std::string name, BootClock::duration wait) {
    return spawn(
        context.get_executor(),
        [&clock, &woke, name, wait]() -> asio::awaitable<void> {
          co_await clock.sleepFor(wait);
          woke.push_back(name);
        },
        [&woke, name](std::exception_ptr failure) {
          if (failure) woke.push_back(name + " aborted");
        });
  };
  sleeper("2h", 2h);
  sleeper("8h", 8h);
  auto cancelled = sleeper("cancelled", 3h);
  sleeper("now", 0s);
  context.poll();
  EXPECT_EQ(woke, std::vector<std::string>{"now"});
  // The 2h, 8h and 3h sleepers remain; dropping a handle does not cancel its task.
  EXPECT_EQ(clock.sleeperCount(), 3u);

  clock.advance(2h - 1ns);
  context.poll();
  EXPECT_EQ(woke.size(), 1u);
  clock.advance(1ns);
  // At exactly 2h the 3h sleeper is still waiting, so cancelling must end it, and its completion
  // adds the aborted entry.
  cancelled.cancel();
  context.poll();
  EXPECT_EQ(woke, (std::vector<std::string>{"now", "2h", "cancelled aborted"}));
  EXPECT_EQ(clock.sleeperCount(), 1u);

  // 2h plus 6h lands exactly on the 8h deadline, the last one left.
  clock.advance(6h);
  context.run();
  EXPECT_EQ(woke.back(), "8h");
  EXPECT_EQ(clock.sleeperCount(), 0u);
}

}  // namespace
}  // namespace quillmere::platform
