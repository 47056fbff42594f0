#pragma once

// Threads: a TaskHandle may be copied, queried and cancelled from any thread. The
// cancellation itself is emitted on the task's own executor, so a cancellable task
// must run on a serial executor (a strand, the main executor, or a one-thread
// io_context), where its cancellation slot is used without a lock.

// Compiler note for every coroutine (g++ 12.2): a lambda or an aggregate made
// inside a co_await expression is destroyed twice, so its captures or members are
// freed twice: `co_await asio::co_spawn(strand, [self] { ... }, use_awaitable)` and
// `co_await f(Options{...})` corrupt memory. Name it first, then await:
//   auto work = asio::co_spawn(strand, [self]() -> asio::awaitable<void> { ... }, asio::use_awaitable);
//   co_await std::move(work);

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace quillmere::platform {

// A running coroutine that can be cancelled. Dropping the handle does not cancel
// the task (use ScopedTask for that).
class TaskHandle {
 public:
  TaskHandle() = default;

  // Emits terminal cancellation to the task: the asio operation it awaits (or the
  // next one it starts) ends with asio::error::operation_aborted. Harmless after
  // the task finished, and when called twice.
  void cancel() const;
  bool isCancelled() const { return state_ && state_->cancelled.load(); }
  bool isFinished() const { return state_ && state_->finished.load(); }
  explicit operator bool() const { return state_ != nullptr; }

  struct State {
    explicit State(asio::any_io_executor e) : executor(std::move(e)) {}
    asio::any_io_executor executor;
    asio::cancellation_signal signal;  // used only on `executor`
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
  };
  // For spawn(): a handle on a task that has just been started with `state`.
  explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

struct IgnoreTaskResult {
  template <typename... Result>
  void operator()(std::exception_ptr, Result&&...) const {}
};

namespace detail {

template <typename Completion>
auto finishingTask(const std::shared_ptr<TaskHandle::State>& state, Completion completion) {
  return asio::bind_cancellation_slot(
      state->signal.slot(), [state, completion = std::move(completion)](std::exception_ptr failure, auto&&... result) mutable {
        state->finished = true;
        completion(failure, std::forward<decltype(result)>(result)...);
      });
}

}  // namespace detail

// Starts `task` on `executor`. `completion` gets what co_spawn gives: the
// exception (or nullptr), then the result for a non-void task; it runs on the
// task's executor after the handle reports finished.
template <typename T, typename Completion = IgnoreTaskResult>
TaskHandle spawn(asio::any_io_executor executor, asio::awaitable<T> task, Completion completion = {}) {
  auto state = std::make_shared<TaskHandle::State>(executor);
  asio::co_spawn(executor, std::move(task), detail::finishingTask(state, std::move(completion)));
  return TaskHandle(std::move(state));
}

// The same for a function that makes the coroutine: the function (a lambda and
// its captures) is kept alive until the coroutine ends, as co_spawn does.
template <typename Function, typename Completion = IgnoreTaskResult>
  requires std::is_invocable_v<Function&>
TaskHandle spawn(asio::any_io_executor executor, Function&& function, Completion completion = {}) {
  auto state = std::make_shared<TaskHandle::State>(executor);
  asio::co_spawn(executor, std::forward<Function>(function), detail::finishingTask(state, std::move(completion)));
  return TaskHandle(std::move(state));
}

// A task owned by an object: cancelled when replaced or destroyed.
class ScopedTask {
 public:
  ScopedTask() = default;
  explicit ScopedTask(TaskHandle task) : task_(std::move(task)) {}
  ScopedTask(ScopedTask&&) noexcept = default;
  ScopedTask& operator=(ScopedTask&& other) noexcept {
    if (this != &other) {
      task_.cancel();
      task_ = std::move(other.task_);
    }
    return *this;
  }
  ~ScopedTask() { task_.cancel(); }

  const TaskHandle& handle() const { return task_; }
  void cancel() { task_.cancel(); }

 private:
  TaskHandle task_;
};

// Inside a coroutine: whether its task has been cancelled.
asio::awaitable<bool> taskIsCancelled();
// Throws asio::error::operation_aborted when the current task has been cancelled.
asio::awaitable<void> throwIfCancelled();

// Sleeps on a steady timer of the coroutine's executor; cancelling the task ends
// the sleep at once with asio::error::operation_aborted (also when the task was
// cancelled before the sleep began).
asio::awaitable<void> sleepFor(std::chrono::steady_clock::duration duration);
asio::awaitable<void> sleepUntil(std::chrono::steady_clock::time_point deadline);

}  // namespace quillmere::platform
