#pragma once

// Threads: one serial executor (the main thread): start(), result() and
// cancel() are called there and the waiters resume there.

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/runtime/AnyCompletion.hpp"
#include "platform/runtime/TaskHandle.hpp"

namespace quillmere::tidal {

// One run of a coroutine whose result every caller that arrives meanwhile
// shares: the token renewals, of which at most one request is in flight.
// Cancelling it cancels the run; the waiters then get its failure.
template <typename T>
class SharedTask : public std::enable_shared_from_this<SharedTask<T>> {
 public:
  static std::shared_ptr<SharedTask> start(asio::any_io_executor executor, asio::awaitable<T> work) {
    auto shared = std::shared_ptr<SharedTask>(new SharedTask);
    shared->task_ = platform::spawn(executor, std::move(work), [shared](std::exception_ptr error, T value) {
      shared->finish(error, std::move(value));
    });
    return shared;
  }

  asio::awaitable<T> result() {
    if (!done_) {
      auto self = this->shared_from_this();
      auto wait = asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr)>(
          [self](auto handler) { self->waiters_.emplace_back(std::move(handler)); }, asio::use_awaitable);
      co_await std::move(wait);
    }
    if (error_) std::rethrow_exception(error_);
    co_return *value_;
  }

  void cancel() { task_.cancel(); }
  bool finished() const { return done_; }

 private:
  SharedTask() = default;

  void finish(std::exception_ptr error, T value) {
    done_ = true;
    if (error) {
      error_ = error;
    } else {
      value_ = std::move(value);
    }
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& waiter : waiters) waiter.complete(nullptr);
  }

  platform::TaskHandle task_;
  bool done_ = false;
  std::optional<T> value_;
  std::exception_ptr error_;
  std::vector<platform::AnyCompletion<std::exception_ptr>> waiters_;
};

}  // namespace quillmere::tidal
