#pragma once

// Threads: the producer side (`AsyncStream<T>::Continuation`) may be used from any
// thread, from several at once. The consumer side (`AsyncStream<T>`) is read by one
// coroutine at a time (one next() at a time); it may be cancelled or destroyed from
// any thread. A waiting next() resumes on its own coroutine's executor.

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/system_error.hpp>
#include <asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/runtime/AnyCompletion.hpp"

namespace quillmere::platform {

// What a stream keeps when values arrive faster than its consumer reads them.
struct StreamBuffering {
  enum class Kind { unbounded, newest, oldest };
  Kind kind = Kind::unbounded;
  std::size_t limit = 0;

  static StreamBuffering unbounded() { return {Kind::unbounded, 0}; }
  // With `limit` values waiting, a new value pushes out the oldest waiting one.
  static StreamBuffering newest(std::size_t limit) { return {Kind::newest, limit}; }
  // With `limit` values waiting, a new value is dropped.
  static StreamBuffering oldest(std::size_t limit) { return {Kind::oldest, limit}; }
};

enum class YieldResult {
  enqueued,    // handed to the waiting consumer or buffered
  dropped,     // buffered by pushing out an older value, or dropped itself
  terminated,  // the stream has ended or its consumer is gone: the value is dropped
};

enum class StreamTermination { finished, cancelled };

namespace detail {

template <typename T>
class AsyncStreamState {
 public:
  using Termination = std::function<void(StreamTermination)>;

  explicit AsyncStreamState(StreamBuffering buffering) : buffering_(buffering) {}

  YieldResult yield(T value) {
    std::unique_lock lock(mutex_);
    if (terminated_) return YieldResult::terminated;
    if (waiter_) {
      auto waiter = std::move(waiter_);
      lock.unlock();
      waiter.complete(nullptr, std::move(value));
      return YieldResult::enqueued;
    }
    switch (buffering_.kind) {
      case StreamBuffering::Kind::unbounded:
        break;
      case StreamBuffering::Kind::newest:
        if (buffering_.limit == 0) return YieldResult::dropped;
        if (buffer_.size() >= buffering_.limit) {
          buffer_.pop_front();
          buffer_.push_back(std::move(value));
          return YieldResult::dropped;
        }
        break;
      case StreamBuffering::Kind::oldest:
        if (buffer_.size() >= buffering_.limit) return YieldResult::dropped;
        break;
    }
    buffer_.push_back(std::move(value));
    return YieldResult::enqueued;
  }

  // The consumer still reads what is buffered, then the end (or the failure).
  void finish(std::exception_ptr failure) {
    std::unique_lock lock(mutex_);
    if (terminated_) return;
    finished_ = true;
    failure_ = failure;
    auto [handler, waiter] = terminateLocked(StreamTermination::finished);
    if (waiter) failure_ = nullptr;
    lock.unlock();
    if (handler) handler(StreamTermination::finished);
    if (waiter) waiter.complete(failure, std::nullopt);
  }

  // The consumer stops reading: buffered values are dropped and the producer learns it.
  void cancel() {
    std::unique_lock lock(mutex_);
    if (consumerGone_) return;
    consumerGone_ = true;
    buffer_.clear();
    auto drained = std::exchange(onDrained_, nullptr);
    auto [handler, waiter] = terminateLocked(StreamTermination::cancelled);
    lock.unlock();
    if (handler) handler(StreamTermination::cancelled);
    if (drained) drained();
    if (waiter) waiter.complete(aborted(), std::nullopt);
  }

  // A handler set after the stream terminated runs at once, so it is never lost.
  void setOnTermination(Termination handler) {
    std::unique_lock lock(mutex_);
    if (!terminated_) {
      onTermination_ = std::move(handler);
      return;
    }
    auto reason = termination_;
    lock.unlock();
    if (handler) handler(reason);
  }

  bool isTerminated() const {
    std::lock_guard lock(mutex_);
    return terminated_;
  }

  std::size_t bufferedCount() const {
    std::lock_guard lock(mutex_);
    return buffer_.size();
  }

  void whenDrained(std::function<void()> handler) {
    std::unique_lock lock(mutex_);
    if (!buffer_.empty() && !consumerGone_) {
      onDrained_ = std::move(handler);
      return;
    }
    lock.unlock();
    if (handler) handler();
  }

  struct Poll {
    bool ready = false;
    std::optional<T> value;
    std::exception_ptr failure;
  };

  template <typename Handler>
  void wait(Handler handler) {
    std::unique_lock lock(mutex_);
    auto ready = pollLocked();
    auto drained = ready.ready && buffer_.empty() ? std::exchange(onDrained_, nullptr) : nullptr;
    if (!ready.ready && waiter_)
      ready = {true, std::nullopt, std::make_exception_ptr(std::logic_error("AsyncStream::next() is already waiting"))};
    Waiter waiter(std::move(handler));
    if (ready.ready) {
      lock.unlock();
      if (drained) drained();
      waiter.complete(ready.failure, std::move(ready.value));
      return;
    }
    waiter.onCancel(CancelWaiter{self_});
    waiter_ = std::move(waiter);
  }

  void setSelf(const std::shared_ptr<AsyncStreamState>& self) { self_ = self; }

 private:
  using Waiter = AnyCompletion<std::exception_ptr, std::optional<T>>;

  // Cancelling a waiting next() stops the consumer, like dropping the stream.
  struct CancelWaiter {
    std::weak_ptr<AsyncStreamState> state;
    void operator()(asio::cancellation_type) {
      if (auto strong = state.lock()) strong->cancel();
    }
  };

  static std::exception_ptr aborted() {
    return std::make_exception_ptr(asio::system_error(asio::error::operation_aborted));
  }

  std::pair<Termination, Waiter> terminateLocked(StreamTermination reason) {
    Termination handler;
    if (!terminated_) {
      terminated_ = true;
      termination_ = reason;
      handler = std::move(onTermination_);
      onTermination_ = nullptr;
    }
    return {std::move(handler), std::move(waiter_)};
  }

  Poll pollLocked() {
    if (!buffer_.empty()) {
      Poll poll{true, std::move(buffer_.front()), nullptr};
      buffer_.pop_front();
      return poll;
    }
    if (finished_ || consumerGone_) return {true, std::nullopt, std::exchange(failure_, nullptr)};
    return {};
  }

  mutable std::mutex mutex_;
  const StreamBuffering buffering_;
  std::deque<T> buffer_;
  // Invariant: a waiter exists only while the buffer is empty and the stream is open.
  Waiter waiter_;
  bool finished_ = false;
  bool consumerGone_ = false;
  bool terminated_ = false;
  StreamTermination termination_ = StreamTermination::finished;
  std::exception_ptr failure_;  // rethrown once, after the buffered values
  Termination onTermination_;
  std::function<void()> onDrained_;  // one-shot, for a producer that paused its source
  std::weak_ptr<AsyncStreamState> self_;
};

}  // namespace detail

// A stream of values from one or more producers to one consumer coroutine.
//
//   auto [stream, producer] = AsyncStream<int>::make(StreamBuffering::newest(256));
//   producer.yield(1); producer.finish();
//   while (auto value = co_await stream.next()) use(*value);
//
// next() gives the values in order, then nothing at the end, or throws the failure
// given to fail(). Cancelling a waiting next() through asio's cancellation slot
// stops the consumer (as cancel() does) and throws asio::error::operation_aborted;
// a task cancelled before it calls next() gets the same from asio's own check at
// the co_await (unless it turned off this_coro::throw_if_cancelled).
// Destroying the stream, or every copy of its producer, terminates it: a dropped
// producer finishes the stream, so a consumer never waits forever.
template <typename T>
class AsyncStream {
  using State = detail::AsyncStreamState<T>;

 public:
  class Continuation {
   public:
    YieldResult yield(T value) const { return link_->state->yield(std::move(value)); }
    void finish() const { link_->state->finish(nullptr); }
    void fail(std::exception_ptr failure) const { link_->state->finish(std::move(failure)); }
    // Runs once, on the thread that finishes or cancels the stream, outside the
    // stream's lock; it must not take a lock held around finish() or cancel().
    void onTermination(std::function<void(StreamTermination)> handler) const {
      link_->state->setOnTermination(std::move(handler));
    }
    // True once the stream finished or its consumer stopped reading.
    bool isTerminated() const { return link_->state->isTerminated(); }
    // Values waiting for the consumer.
    std::size_t bufferedCount() const { return link_->state->bufferedCount(); }
    // For a producer that pauses its source while the consumer is behind: runs once,
    // when the consumer has taken every buffered value or stopped reading (at once
    // when that is already so), on that thread, outside the stream's lock.
    void whenDrained(std::function<void()> handler) const { link_->state->whenDrained(std::move(handler)); }

   private:
    friend class AsyncStream;
    // Shared by every copy of the producer; the last copy to go finishes the stream.
    struct Link {
      explicit Link(std::shared_ptr<State> s) : state(std::move(s)) {}
      Link(const Link&) = delete;
      Link& operator=(const Link&) = delete;
      ~Link() { state->finish(nullptr); }
      const std::shared_ptr<State> state;
    };
    explicit Continuation(std::shared_ptr<State> state) : link_(std::make_shared<Link>(std::move(state))) {}
    std::shared_ptr<Link> link_;
  };

  static std::pair<AsyncStream, Continuation> make(StreamBuffering buffering = StreamBuffering::unbounded()) {
    auto state = std::make_shared<State>(buffering);
    state->setSelf(state);
    return {AsyncStream(state), Continuation(state)};
  }

  // A stream that has already ended (also what a moved-from stream is).
  AsyncStream() = default;
  AsyncStream(AsyncStream&&) noexcept = default;
  AsyncStream& operator=(AsyncStream&& other) noexcept {
    if (this != &other) {
      cancel();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  AsyncStream(const AsyncStream&) = delete;
  AsyncStream& operator=(const AsyncStream&) = delete;
  ~AsyncStream() { cancel(); }

  // Not a coroutine of its own: the awaitable comes straight from the initiation,
  // which takes a buffered value at once or waits for one. (Awaiting the initiation
  // inside a coroutine here would hit the g++ 12 double destruction described in
  // TaskHandle.hpp.)
  asio::awaitable<std::optional<T>> next() {
    if (!state_) return ended();
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<T>)>(
        [state = state_](auto handler) { state->wait(std::move(handler)); }, asio::use_awaitable);
  }

  // Stops reading: drops what is buffered, ends a waiting next(), tells the producer.
  void cancel() {
    if (state_) state_->cancel();
  }

 private:
  explicit AsyncStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static asio::awaitable<std::optional<T>> ended() { co_return std::nullopt; }
  std::shared_ptr<State> state_;
};

}  // namespace quillmere::platform
