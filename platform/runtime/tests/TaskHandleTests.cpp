/*
 * Starts coroutines with spawn() and checks how cancelling them, or letting them finish, shows in
 * the handle and in the completion callback. One test uses a threaded runtime and a promise. The
 * others drive an io_context by hand, so nothing runs until the test says so and the order of
 * cancel and start is fixed.
 */
#include "platform/runtime/TaskHandle.hpp"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/runtime/Runtime.hpp"

namespace quillmere::platform {
namespace {

using namespace std::chrono_literals;

// Turns the completion's exception into a word to compare: null gives "done", operation_aborted
// gives "aborted", and another exception gives its own message.
std::string outcome(std::exception_ptr failure) {
  if (!failure) return "done";
  try {
    std::rethrow_exception(failure);
  } catch (const asio::system_error& error) {
    return error.code() == asio::error::operation_aborted ? "aborted" : error.what();
  } catch (const std::exception& error) {
    return error.what();
  }
}

TEST(TaskHandle, CancelFromAnotherThreadEndsASleepOnTheTasksStrand) {
  Runtime runtime(2, 1);
  auto strand = runtime.makeStrand();
  std::promise<std::string> result;
  bool cancelledInside = false;
  TaskHandle task = spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        try {
          co_await sleepFor(1h);
        } catch (...) {
          // Records where the cancellation surfaced; the rethrow is needed for the completion to
          // see the failure. The promise is set later, so the test thread can read this flag after
          // future.get().
          cancelledInside = strand.running_in_this_thread();
          throw;
        }
      },
      [&](std::exception_ptr failure) { result.set_value(outcome(failure)); });
  EXPECT_FALSE(task.isCancelled());
  std::this_thread::sleep_for(10ms);
  std::thread([task] { task.cancel(); }).join();
  auto future = result.get_future();
  // A bounded wait makes a lost cancellation a failed test rather than an hour of waiting.
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), "aborted");
  EXPECT_TRUE(cancelledInside);
  EXPECT_TRUE(task.isCancelled());
  EXPECT_TRUE(task.isFinished());
}

TEST(TaskHandle, CancellationBeforeASleepStillEndsIt) {
  asio::io_context context;
  std::string seen;
  bool checked = false;
  auto task = spawn(
      context.get_executor(),
      [&]() -> asio::awaitable<void> {
        // Turns off the automatic throw on resuming, so the coroutine gets past the post and
        // reaches the sleep already cancelled.
        co_await asio::this_coro::throw_if_cancelled(false);
        co_await asio::post(asio::use_awaitable);  // cancel() is emitted meanwhile
        checked = co_await taskIsCancelled();
        co_await sleepFor(1h);
      },
      [&](std::exception_ptr failure) { seen = outcome(failure); });
  // The context has not run yet, so this comes before the coroutine's first step.
  task.cancel();
  context.run_for(5s);
  EXPECT_TRUE(checked);
  EXPECT_EQ(seen, "aborted");
}

TEST(TaskHandle, ResultReachesTheCompletionAndLateCancelIsHarmless) {
  asio::io_context context;
  int value = 0;
  auto task = spawn(
      context.get_executor(),
      []() -> asio::awaitable<int> {
        co_await sleepFor(1ms);
        co_return 42;
      },
      [&](std::exception_ptr, int result) { value = result; });
  context.run();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(task.isFinished());
  task.cancel();
  // run() leaves the context stopped when it runs out of work; without restart() the second run
  // would return at once and skip anything the late cancel queued.
  context.restart();
  context.run();
  EXPECT_FALSE(TaskHandle().isFinished());
}

TEST(ScopedTask, DestroyingItCancelsTheTask) {
  asio::io_context context;
  std::string seen;
  {
    ScopedTask owned(spawn(
        context.get_executor(), []() -> asio::awaitable<void> { co_await sleepFor(1h); },
        [&](std::exception_ptr failure) { seen = outcome(failure); }));
    // Runs only what is ready, which takes the coroutine into its sleep without waiting for it.
    context.poll();
  }
  context.run_for(5s);
  EXPECT_EQ(seen, "aborted");
}

}  // namespace
}  // namespace quillmere::platform
