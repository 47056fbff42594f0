#pragma once

#include "platform/runtime/AsyncStream.hpp"
#include "platform/runtime/TaskHandle.hpp"

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>

#include <exception>
#include <optional>
#include <utility>

namespace quillmere::platform {

// Runs two coroutines (functions that make them) as tasks on the caller's
// executor, which must be serial; the first to end, by value or by failure,
// decides, and the other is cancelled at once. Cancelling the caller cancels both.
template <class T, class First, class Second>
asio::awaitable<T> firstOf(First first, Second second) {
  struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
  };
  auto executor = co_await asio::this_coro::executor;
  auto [outcomes, sink] = AsyncStream<Outcome>::make();
  auto child = [sink](auto function) {
    return [sink, function = std::move(function)]() mutable -> asio::awaitable<void> {
      try {
        // The value is taken into a local first: g++ 12 mishandles a co_await
        // inside the braces of a temporary.
        T value = co_await function();
        sink.yield(Outcome{std::move(value), nullptr});
      } catch (...) {
        sink.yield(Outcome{std::nullopt, std::current_exception()});
      }
    };
  };
  struct CancelBoth {
    TaskHandle first, second;
    ~CancelBoth() {
      first.cancel();
      second.cancel();
    }
  } both{quillmere::platform::spawn(executor, child(std::move(first))),
         quillmere::platform::spawn(executor, child(std::move(second)))};
  auto outcome = co_await outcomes.next();
  if (outcome->error) std::rethrow_exception(outcome->error);
  co_return std::move(*outcome->value);
}

}  // namespace quillmere::platform
