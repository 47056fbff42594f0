#pragma once

#include "platform/runtime/AsyncStream.hpp"
#include "platform/runtime/Uuid.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace corvane {

// One producer, any number of subscribers, each reading its own stream. Keeps no
// last value and no finished flag: a subscription made after finishAll() is an
// ordinary live one, so owners that must refuse late subscribers check their own
// closed state first.
//
// Threads: any operation from any thread. The lock is held only around the map;
// values are yielded and streams finished outside it, because finishing runs the
// subscription's termination handler on the same thread and that takes the lock.
// Concurrent yields are not ordered against each other; owners yield from their
// own serial executor.
template <typename T>
class Broadcaster {
 public:
  using Stream = quillmere::platform::AsyncStream<T>;
  using Buffering = quillmere::platform::StreamBuffering;

  // What a subscriber that reads nothing keeps: the newest values, up to this many.
  static constexpr std::size_t defaultBufferLimit = 256;

  Broadcaster() : state_(std::make_shared<State>()) {}
  Broadcaster(const Broadcaster&) = delete;
  Broadcaster& operator=(const Broadcaster&) = delete;

  // With the default buffering; the initial value, when given, is the first element.
  Stream subscribe(std::optional<T> initial) { return subscribe(Buffering::newest(defaultBufferLimit), std::move(initial)); }

  // The initial value, when given, is always the subscriber's first element.
  Stream subscribe(Buffering buffering = Buffering::newest(defaultBufferLimit), std::optional<T> initial = std::nullopt) {
    auto [stream, continuation] = Stream::make(buffering);
    const auto id = quillmere::platform::Uuid::random();
    // Held weakly: open subscriptions do not keep the broadcaster alive.
    continuation.onTermination([weak = std::weak_ptr<State>(state_), id](quillmere::platform::StreamTermination) {
      if (auto state = weak.lock()) {
        std::lock_guard lock(state->mutex);
        state->continuations.erase(id);
      }
    });
    if (initial) continuation.yield(std::move(*initial));
    {
      std::lock_guard lock(state_->mutex);
      state_->continuations.emplace(id, continuation);
    }
    return std::move(stream);
  }

  // Every subscriber registered at the moment of the call gets a copy.
  void yield(const T& value) {
    for (const auto& continuation : snapshot(false)) continuation.yield(value);
  }

  // Ends every current subscription: each reads what it has buffered, then the end.
  void finishAll() {
    for (const auto& continuation : snapshot(true)) continuation.finish();
  }

  std::size_t subscriberCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->continuations.size();
  }

 private:
  using Continuation = typename Stream::Continuation;

  struct State {
    mutable std::mutex mutex;
    std::map<quillmere::platform::Uuid, Continuation> continuations;
  };

  std::vector<Continuation> snapshot(bool forget) {
    std::vector<Continuation> continuations;
    std::map<quillmere::platform::Uuid, Continuation> released;
    {
      std::lock_guard lock(state_->mutex);
      continuations.reserve(state_->continuations.size());
      for (const auto& [id, continuation] : state_->continuations) continuations.push_back(continuation);
      if (forget) released.swap(state_->continuations);
    }
    return continuations;
  }

  std::shared_ptr<State> state_;
};

}  // namespace corvane
