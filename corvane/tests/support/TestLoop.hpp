#pragma once

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>

namespace corvane::testing {

// The main thread of a test: an io_context that the test thread runs while it
// waits, standing in for the GLib main loop.
class TestLoop {
 public:
  TestLoop() : guard_(io_.get_executor()) {}

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }

  // Runs the coroutine on the loop to its end and gives its result or failure.
  template <class T>
  T run(asio::awaitable<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto future = asio::co_spawn(io_, std::move(task), asio::use_future);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("test task did not finish in time");
      io_.run_for(std::chrono::milliseconds(2));
    }
    return future.get();
  }

  // Runs the loop until the condition holds; false after the limit.
  bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      io_.run_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  void runFor(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) io_.run_for(std::chrono::milliseconds(2));
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

}  // namespace corvane::testing
