#pragma once

// Threads: one serial executor (a strand, or the main executor) owns a shared
// task: it is started, awaited and cancelled there, and its waiters resume
// there, so nothing here takes a lock.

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

namespace quillmere::platform {

// One piece of work that many callers wait for: it runs once, and every
// waiter, early or late, gets the same value or the same failure. Cancelling
// it cancels what the work awaits (a request, a sleep); its waiters then get
// whatever the work ends with. A waiter's own cancellation is not watched: it
// waits for the work.
template <typename T>
class SharedTask : public std::enable_shared_from_this<SharedTask<T>> {
 public:
  // `make` returns the awaitable; it is kept alive until the work ends, and the
  // work keeps the shared task alive for its waiters.
  template <typename Make>
  static std::shared_ptr<SharedTask> start(asio::any_io_executor executor, Make make) {
    auto task = std::shared_ptr<SharedTask>(new SharedTask());
    task->handle_ = spawn(std::move(executor), std::move(make), [task](std::exception_ptr error, T value) {
      task->finish(error, std::move(value));
    });
    return task;
  }

  asio::awaitable<T> result() {
    if (done_) {
      if (error_) std::rethrow_exception(error_);
      co_return *value_;
    }
    auto self = this->shared_from_this();
    auto waiting = asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, T)>(
        [self](auto handler) { self->waiters_.emplace_back(std::move(handler)); }, asio::use_awaitable);
    T value = co_await std::move(waiting);
    co_return value;
  }

  void cancel() const { handle_.cancel(); }
  bool finished() const { return done_; }

 private:
  SharedTask() = default;

  void finish(std::exception_ptr error, T value) {
    done_ = true;
    error_ = error;
    if (!error) value_ = std::move(value);
    auto waiters = std::move(waiters_);
    for (auto& waiter : waiters) waiter.complete(error, error ? T() : *value_);
  }

  TaskHandle handle_;
  bool done_ = false;
  std::exception_ptr error_;
  std::optional<T> value_;
  std::vector<AnyCompletion<std::exception_ptr, T>> waiters_;
};

}  // namespace quillmere::platform
