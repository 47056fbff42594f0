#pragma once

// Threads: the test's own; it runs a context of its own until the work ends.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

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

}  // namespace quillmere::testing
