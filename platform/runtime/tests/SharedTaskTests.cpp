#include "platform/runtime/SharedTask.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/runtime/AsyncStream.hpp"

namespace quillmere::platform {
namespace {

using namespace std::chrono_literals;

// Collects what each waiter got: the value or the failure's text.
struct Waiters {
  std::vector<std::string> got;
  void wait(asio::io_context& io, std::shared_ptr<SharedTask<std::string>> task) {
    asio::co_spawn(io, [this, task]() -> asio::awaitable<void> {
      try {
        std::string value = co_await task->result();
        got.push_back(value);
      } catch (const asio::system_error& error) {
        got.push_back(error.code() == asio::error::operation_aborted ? "aborted" : error.what());
      } catch (const std::exception& error) {
        got.push_back(std::string("failed: ") + error.what());
      }
    }, asio::detached);
  }
};

TEST(SharedTask, RunsOnceForEveryWaiterEarlyOrLate) {
  asio::io_context io;
  auto [gate, open] = AsyncStream<bool>::make();
  int runs = 0;
  auto task = SharedTask<std::string>::start(io.get_executor(), [&, gate = std::move(gate)]() mutable -> asio::awaitable<std::string> {
    ++runs;
    co_await gate.next();
    co_return std::string("token");
  });
  Waiters waiters;
  for (int i = 0; i < 10; ++i) waiters.wait(io, task);
  io.run_for(20ms);
  EXPECT_TRUE(waiters.got.empty());
  open.yield(true);
  io.restart();
  io.run_for(20ms);
  waiters.wait(io, task);
  io.restart();
  io.run_for(20ms);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(waiters.got, std::vector<std::string>(11, "token"));
  EXPECT_TRUE(task->finished());
}

TEST(SharedTask, AFailureReachesEveryWaiterAndCancellingEndsTheWork) {
  asio::io_context io;
  auto failing = SharedTask<std::string>::start(io.get_executor(), []() -> asio::awaitable<std::string> {
    throw std::runtime_error("refused");
    co_return std::string();
  });
  Waiters failed;
  failed.wait(io, failing);
  failed.wait(io, failing);
  io.run_for(20ms);
  EXPECT_EQ(failed.got, (std::vector<std::string>{"failed: refused", "failed: refused"}));

  auto sleeping = SharedTask<std::string>::start(io.get_executor(), []() -> asio::awaitable<std::string> {
    co_await sleepFor(1h);
    co_return std::string("never");
  });
  Waiters cancelled;
  cancelled.wait(io, sleeping);
  io.restart();
  io.run_for(10ms);
  sleeping->cancel();
  io.restart();
  io.run_for(20ms);
  EXPECT_EQ(cancelled.got, std::vector<std::string>{"aborted"});
}

}  // namespace
}  // namespace quillmere::platform
