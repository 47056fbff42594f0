/*
 * Checks how Broadcaster<int> hands values from one producer to independent streams. Each test
 * subscribes, yields, ends the streams and only then drains them with readAll, so the checks look
 * at buffered values rather than at live delivery. The subscriber count shows when a stream has
 * been forgotten: on destruction, on cancel() or on finishAll(). A last test runs the same calls
 * from several threads at once.
 */
#include "corvane/client/Broadcaster.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace corvane {
namespace {

using IntStream = Broadcaster<int>::Stream;

// Reads the stream to its end.
struct Read {
  std::vector<int> values;
  bool ended = false;
};

// Drains the stream on a private io_context, which returns once its coroutine has nothing left to
// run. Callers end the stream first, by finishAll() or by destroying the broadcaster; ended is set
// only after next() has given an empty value.
Read readAll(IntStream& stream) {
  asio::io_context io;
  Read read;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (auto value = co_await stream.next()) read.values.push_back(*value);
        read.ended = true;
      },
      asio::detached);
  io.run();
  return read;
}

TEST(Broadcaster, SubscribersReadTheirInitialValueThenEveryLaterYield) {
  Broadcaster<int> broadcaster;
  broadcaster.yield(0);  // nobody listens: nothing happens
  auto first = broadcaster.subscribe(10);
  auto second = broadcaster.subscribe();
  for (int value = 1; value <= 3; ++value) broadcaster.yield(value);
  broadcaster.finishAll();
  EXPECT_EQ(readAll(first).values, (std::vector{10, 1, 2, 3}));
  const Read read = readAll(second);
  EXPECT_EQ(read.values, (std::vector{1, 2, 3}));
  EXPECT_TRUE(read.ended);
}

TEST(Broadcaster, ASlowSubscriberKeepsTheNewest256) {
  Broadcaster<int> broadcaster;
  auto stream = broadcaster.subscribe();
  // 300 values go into a buffer of 256, so the oldest 44 (0 to 43) are dropped and reading starts
  // at 44.
  for (int value = 0; value < 300; ++value) broadcaster.yield(value);
  broadcaster.finishAll();
  const Read read = readAll(stream);
  ASSERT_EQ(read.values.size(), 256u);
  EXPECT_EQ(read.values.front(), 44);
  EXPECT_EQ(read.values.back(), 299);
}

TEST(Broadcaster, AConsumerThatStopsIsForgotten) {
  Broadcaster<int> broadcaster;
  auto kept = broadcaster.subscribe();
  {
    // Leaving the scope destroys the stream, which is enough to unsubscribe it.
    auto dropped = broadcaster.subscribe();
    EXPECT_EQ(broadcaster.subscriberCount(), 2u);
  }
  EXPECT_EQ(broadcaster.subscriberCount(), 1u);
  // cancel() unsubscribes while the stream object still exists.
  kept.cancel();
  EXPECT_EQ(broadcaster.subscriberCount(), 0u);
}

TEST(Broadcaster, FinishAllEndsCurrentSubscriptionsOnly) {
  Broadcaster<int> broadcaster;
  broadcaster.finishAll();  // empty: nothing to do
  auto before = broadcaster.subscribe();
  broadcaster.yield(1);
  broadcaster.finishAll();
  EXPECT_EQ(broadcaster.subscriberCount(), 0u);
  // The subscription has already ended, so 2 must not reach it, while the buffered 1 can still be
  // read.
  broadcaster.yield(2);
  const Read read = readAll(before);
  EXPECT_EQ(read.values, std::vector{1});
  EXPECT_TRUE(read.ended);

  auto after = broadcaster.subscribe(5);
  EXPECT_EQ(broadcaster.subscriberCount(), 1u);
  broadcaster.yield(6);
  broadcaster.finishAll();
  const Read later = readAll(after);
  EXPECT_EQ(later.values, (std::vector{5, 6}));
  EXPECT_TRUE(later.ended);
}

TEST(Broadcaster, SubscriptionsOutliveTheirBroadcasterHarmlessly) {
  auto broadcaster = std::make_unique<Broadcaster<int>>();
  auto stream = broadcaster->subscribe(1);
  // Destroying the broadcaster ends the stream but keeps what was buffered, here the initial 1.
  broadcaster.reset();
  const Read read = readAll(stream);
  EXPECT_EQ(read.values, std::vector{1});
  EXPECT_TRUE(read.ended);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Subscriptions come and go on other threads while one producer yields; the map
// and the termination handlers must neither deadlock nor lose track.
TEST(Broadcaster, SubscribersComingAndGoingWhileValuesFlow) {
  Broadcaster<int> broadcaster;
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    for (int value = 0; !stop; ++value) broadcaster.yield(value);
  });
  std::vector<std::thread> churners;
  // Sized before the threads start: each thread appends only to its own element, so no lock is
  // needed.
  std::vector<std::vector<IntStream>> kept(4);
  for (int thread = 0; thread < 4; ++thread) {
    churners.emplace_back([&, thread] {
      for (int round = 0; round < 500; ++round) {
        auto stream = broadcaster.subscribe(round);
        // Rounds 0, 50, ... 450 keep their stream: 10 per thread, 40 over four threads, which is
        // the upper bound checked below. The other streams die at the end of their round.
        if (round % 50 == 0) kept[thread].push_back(std::move(stream));
        if (round % 100 == 0) broadcaster.finishAll();
      }
    });
  }
  // The producer is stopped only after the churners are done, so subscriptions change under a
  // running yield() throughout.
  for (auto& churner : churners) churner.join();
  stop = true;
  producer.join();
  EXPECT_LE(broadcaster.subscriberCount(), 40u);
  broadcaster.finishAll();
  EXPECT_EQ(broadcaster.subscriberCount(), 0u);
  for (auto& streams : kept)
    for (auto& stream : streams) EXPECT_TRUE(readAll(stream).ended);
}

}  // namespace
}  // namespace corvane
