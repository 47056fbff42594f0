#pragma once

// Threads: the test's own; it runs the context until the work ends.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <stdexcept>
#include <utility>

namespace quillmere::testing {

// Runs one coroutine to its end on a context of the test thread: its value,
// or its exception thrown again.
template <typename T>
T runToEnd(asio::awaitable<T> work) {
  asio::io_context context;
  auto result = asio::co_spawn(context, std::move(work), asio::use_future);
  context.run();
  return result.get();
}

// Runs one coroutine to its end on `loop`, a context that stands for the main
// thread and that the test turns with `runUntil(ended)` (which gives up after a
// limit of its own): its value, or its exception thrown again.
template <typename T, typename RunUntil>
T runToEnd(asio::io_context& loop, asio::awaitable<T> work, RunUntil&& runUntil) {
  auto result = asio::co_spawn(loop, std::move(work), asio::use_future);
  const auto ended = [&result] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  runUntil(ended);
  if (!ended()) throw std::runtime_error("the work did not end");
  return result.get();
}

}  // namespace quillmere::testing
