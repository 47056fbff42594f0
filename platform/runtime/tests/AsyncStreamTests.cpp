/*
 * Exercises AsyncStream from both ends: which values its buffering keeps, how a waiting consumer
 * is woken, and how finishing, failing, cancelling or dropping one side is seen by the other.
 * Consumers are coroutines on an io_context that the test thread runs, so their results can be
 * read without locks once run() returns. Where a test needs a consumer that is already waiting, it
 * calls poll() first and acts on the producer or the signal afterwards.
 */
#include "platform/runtime/AsyncStream.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quillmere::platform {
namespace {

using Stream = AsyncStream<int>;

// Reads the whole stream on a one-thread io_context (the test thread).
std::vector<int> drain(Stream& stream, std::string* ending = nullptr) {
  // A fresh context per call lets a test drain the same stream twice. The coroutine may capture by
  // reference because run() below returns after it has ended.
  asio::io_context context;
  std::vector<int> values;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        try {
          while (auto value = co_await stream.next()) values.push_back(*value);
          if (ending) *ending = "end";
        } catch (const std::exception& error) {
          if (ending) *ending = error.what();
        }
      },
      asio::detached);
  // Returns once the coroutine ends, so a stream that its producer leaves open would block here.
  context.run();
  return values;
}

TEST(AsyncStream, BufferingPoliciesKeepTheRightValues) {
  using R = YieldResult;
  struct Case {
    const char* name;
    StreamBuffering buffering;
    std::vector<R> results;
    std::vector<int> kept;
  };
  // With newest(2), yielding 3 pushes out 1 and yielding 4 pushes out 2, so the result is dropped
  // although the new value stays; with oldest(2), 3 and 4 are themselves turned away.
  const std::vector<Case> cases = {
      {"unbounded", StreamBuffering::unbounded(), {R::enqueued, R::enqueued, R::enqueued, R::enqueued}, {1, 2, 3, 4}},
      {"newest 2", StreamBuffering::newest(2), {R::enqueued, R::enqueued, R::dropped, R::dropped}, {3, 4}},
      {"oldest 2", StreamBuffering::oldest(2), {R::enqueued, R::enqueued, R::dropped, R::dropped}, {1, 2}},
      {"newest 0", StreamBuffering::newest(0), {R::dropped, R::dropped, R::dropped, R::dropped}, {}},
  };
  for (const auto& c : cases) {
    auto [stream, producer] = Stream::make(c.buffering);
    std::vector<R> results;
    for (int i = 1; i <= 4; ++i) results.push_back(producer.yield(i));
    producer.finish();
    EXPECT_EQ(producer.yield(5), R::terminated) << c.name;
    EXPECT_EQ(results, c.results) << c.name;
    EXPECT_EQ(drain(stream), c.kept) << c.name;
  }
}

TEST(AsyncStream, WaitingConsumerGetsEveryValueOfSeveralProducerThreadsInOrder) {
  auto [stream, producer] = Stream::make();
  constexpr int threads = 4, perThread = 5000;
  asio::io_context context;
  // Values encode their origin: 12345 is number 2345 of thread 2, so order can be checked per
  // producer while the interleaving between producers stays free.
  std::vector<std::vector<int>> seen(threads);
  bool onConsumerThread = true;
  std::string ending;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        while (auto value = co_await stream.next()) {
          onConsumerThread = onConsumerThread && context.get_executor().running_in_this_thread();
          seen[*value / perThread].push_back(*value % perThread);
        }
        ending = "end";
      },
      asio::detached);

  std::vector<std::thread> producers;
  for (int t = 0; t < threads; ++t)
    producers.emplace_back([&, t, producer = producer] {
      for (int i = 0; i < perThread; ++i) producer.yield(t * perThread + i);
    });
  // Joining on a separate thread leaves the test thread free to run the consumer, and finish()
  // comes after the last yield, so no value is refused.
  std::thread finisher([&, producer = producer] {
    for (auto& thread : producers) thread.join();
    producer.finish();
  });
  context.run();
  finisher.join();

  EXPECT_EQ(ending, "end");
  EXPECT_TRUE(onConsumerThread);
  for (const auto& values : seen) {
    ASSERT_EQ(values.size(), static_cast<std::size_t>(perThread));
    for (int i = 0; i < perThread; ++i) ASSERT_EQ(values[i], i);
  }
}

TEST(AsyncStream, FailureComesAfterTheBufferedValuesAndOnce) {
  auto [stream, producer] = Stream::make();
  producer.yield(1);
  producer.yield(2);
  producer.fail(std::make_exception_ptr(std::runtime_error("connection lost")));
  std::string ending;
  EXPECT_EQ(drain(stream, &ending), (std::vector<int>{1, 2}));
  EXPECT_EQ(ending, "connection lost");
  // The failure was used up by the first drain, so a second one meets a plain end.
  EXPECT_EQ(drain(stream, &ending), std::vector<int>{});
  EXPECT_EQ(ending, "end");
}

TEST(AsyncStream, WaitingConsumerSeesFailureAndDroppedProducer) {
  for (bool fail : {true, false}) {
    auto [stream, producer] = Stream::make();
    asio::io_context context;
    std::string ending;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          try {
            auto value = co_await stream.next();
            ending = value ? "value" : "end";
          } catch (const std::exception& error) {
            ending = error.what();
          }
        },
        asio::detached);
    context.poll();  // the consumer is now waiting
    // With fail false the producer does nothing but go away, and the waiting consumer must see a
    // normal end.
    std::thread([fail, producer = std::move(producer)]() mutable {
      if (fail) producer.fail(std::make_exception_ptr(std::runtime_error("bad frame")));
      auto dropped = std::move(producer);  // the last copy goes away here
    }).join();
    context.run();
    EXPECT_EQ(ending, fail ? "bad frame" : "end");
  }
}

TEST(AsyncStream, ProducerSeesTheConsumerStopInEveryWay) {
  enum class Stop { destroy, cancel, cancelWaitingNext };
  for (auto stop : {Stop::destroy, Stop::cancel, Stop::cancelWaitingNext}) {
    // Held on the heap so that one case can destroy the stream early. The copy in producer
    // outlives it, so the pair's own continuation is not the last producer to leave.
    auto pair = std::make_unique<std::pair<Stream, Stream::Continuation>>(Stream::make(StreamBuffering::newest(256)));
    auto producer = pair->second;
    std::vector<StreamTermination> terminations;
    producer.onTermination([&](StreamTermination reason) { terminations.push_back(reason); });
    producer.yield(1);
    EXPECT_FALSE(producer.isTerminated());

    std::string ending;
    if (stop == Stop::cancelWaitingNext) {
      asio::io_context context;
      asio::cancellation_signal signal;
      asio::co_spawn(
          context,
          [&]() -> asio::awaitable<void> {
            try {
              // The first next() takes the buffered 1; the second finds nothing and waits, which
              // is where the signal hits.
              co_await pair->first.next();
              co_await pair->first.next();
              ending = "returned";
            } catch (const asio::system_error& error) {
              ending = error.code() == asio::error::operation_aborted ? "aborted" : error.what();
            }
          },
          asio::bind_cancellation_slot(signal.slot(), asio::detached));
      context.poll();
      EXPECT_TRUE(terminations.empty());
      // Emitted between poll() and run() on the one thread that runs the context, so it cannot
      // race the coroutine.
      signal.emit(asio::cancellation_type::terminal);
      context.run();
      EXPECT_EQ(ending, "aborted");
    } else if (stop == Stop::cancel) {
      pair->first.cancel();
      EXPECT_EQ(drain(pair->first), std::vector<int>{}) << "a cancelled stream drops what it buffered";
    } else {
      pair.reset();
    }

    EXPECT_TRUE(producer.isTerminated());
    EXPECT_EQ(producer.yield(2), YieldResult::terminated);
    // Finishing after the consumer left must not add a second reason.
    producer.finish();
    EXPECT_EQ(terminations, std::vector<StreamTermination>{StreamTermination::cancelled});
  }
}

TEST(AsyncStream, DrainedHandlerRunsWhenTheConsumerCatchesUpOrLeaves) {
  auto [stream, producer] = Stream::make();
  int drained = 0;
  producer.whenDrained([&] { ++drained; });
  EXPECT_EQ(drained, 1) << "nothing buffered: at once";

  producer.yield(1);
  producer.yield(2);
  EXPECT_EQ(producer.bufferedCount(), 2u);
  producer.whenDrained([&] { ++drained; });
  asio::io_context context;
  std::vector<int> seenAtDrain;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        co_await stream.next();
        // One of the two values is still buffered here, so the handler has not run again; taking
        // the second brings the count to 2.
        seenAtDrain.push_back(drained);
        co_await stream.next();
        seenAtDrain.push_back(drained);
      },
      asio::detached);
  context.run();
  EXPECT_EQ(seenAtDrain, (std::vector<int>{1, 2}));

  producer.yield(3);
  producer.whenDrained([&] { ++drained; });
  stream.cancel();
  EXPECT_EQ(drained, 3) << "a consumer that leaves wakes the producer too";
}

TEST(AsyncStream, TerminationHandlerRunsOnceAndEvenWhenSetLate) {
  auto [stream, producer] = Stream::make();
  int finished = 0;
  // A bool adds as 1 or 0, so the count rises just for the reason finished; a second finish() must
  // leave it at 1.
  producer.onTermination([&](StreamTermination reason) { finished += reason == StreamTermination::finished; });
  producer.finish();
  producer.finish();
  stream.cancel();
  EXPECT_EQ(finished, 1);

  std::vector<StreamTermination> late;
  // Set after the end, the handler is called inside onTermination() with the first reason,
  // unaffected by the later cancel().
  producer.onTermination([&](StreamTermination reason) { late.push_back(reason); });
  EXPECT_EQ(late, std::vector<StreamTermination>{StreamTermination::finished});
}

}  // namespace
}  // namespace quillmere::platform
