/*
 * Lets a coroutine be cancelled from outside and lets it notice this, by a check or by a sleep
 * that ends early. The request travels as an atomic flag plus a signal posted to the task's
 * executor.
 */
#include "platform/runtime/TaskHandle.hpp"

#include <asio/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace quillmere::platform {

void TaskHandle::cancel() const {
  // exchange() lets just the first caller post; an empty handle does nothing.
  if (!state_ || state_->cancelled.exchange(true)) return;
  asio::post(state_->executor, [state = state_] {
    // Completion sets finished on this same executor, so on a serial one it cannot fall between
    // the check and the emit.
    if (!state->finished) state->signal.emit(asio::cancellation_type::terminal);
  });
}

asio::awaitable<bool> taskIsCancelled() {
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

asio::awaitable<void> throwIfCancelled() {
  const bool cancelled = co_await taskIsCancelled();
  if (cancelled) throw asio::system_error(asio::error::operation_aborted);
}

asio::awaitable<void> sleepUntil(std::chrono::steady_clock::time_point deadline) {
  // Checked here too: a coroutine that turned off throw_if_cancelled would
  // otherwise sleep through a cancellation that came before the timer started.
  co_await throwIfCancelled();
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> sleepFor(std::chrono::steady_clock::duration duration) {
  // Fixed before the first suspension, so time spent reaching the timer counts towards the
  // duration.
  const auto deadline = std::chrono::steady_clock::now() + duration;
  co_await sleepUntil(deadline);
}

}  // namespace quillmere::platform
