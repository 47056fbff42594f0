/*
 * Implements waits on a clock that counts suspended time, and a hand-driven clock for tests. The
 * real wait repeats bounded steady sleeps until the boot clock reaches the deadline. The manual
 * clock parks each sleeper as the producer of a stream, and advance() finishes the streams that
 * are due.
 */
#include "platform/runtime/Clock.hpp"

#include <time.h>

#include <algorithm>

#include "platform/runtime/TaskHandle.hpp"

namespace quillmere::platform {

BootClock::time_point BootClock::now() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

asio::awaitable<void> sleepUntilBootTime(BootClock::time_point deadline, BootClock::duration maxStep) {
  for (;;) {
    const auto left = deadline - BootClock::now();
    if (left <= BootClock::duration::zero()) co_return;
    // With 150 seconds left and a one-minute step, it sleeps 60, 60 and 30 seconds.
    const auto step = std::min(left, maxStep);
    co_await sleepFor(std::chrono::duration_cast<std::chrono::steady_clock::duration>(step));
  }
}

asio::awaitable<void> Clock::sleepFor(BootClock::duration duration) {
  const auto deadline = now() + duration;
  co_await sleepUntil(deadline);
}

asio::awaitable<void> SystemBootClock::sleepUntil(BootClock::time_point deadline) {
  co_await sleepUntilBootTime(deadline, maxStep_);
}

ManualClock::ManualClock(BootClock::time_point start) : now_(start) {}

BootClock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

asio::awaitable<void> ManualClock::sleepUntil(BootClock::time_point deadline) {
  // Checked first, because a deadline already due never reaches next(), where cancellation would
  // otherwise show.
  co_await throwIfCancelled();
  auto stream = AsyncStream<bool>::make();
  bool due = false;
  {
    std::lock_guard lock(mutex_);
    due = deadline <= now_;
    // Tested and registered under one lock, so advance() cannot slip in between and miss this
    // sleeper. A wake that comes before next() is not lost: the stream has then ended and next()
    // returns.
    if (!due) sleepers_.push_back({deadline, std::move(stream.second)});
  }
  if (!due) co_await stream.first.next();
}

void ManualClock::advance(BootClock::duration duration) {
  std::vector<Sleeper> due;
  {
    std::lock_guard lock(mutex_);
    now_ += duration;
    // Moves due sleepers to the back in the order they registered. Going from 10 to 15 with
    // deadlines 12, 20 and 15 keeps 20 and wakes 12, then 15.
    auto firstDue = std::stable_partition(sleepers_.begin(), sleepers_.end(),
                                          [&](const Sleeper& sleeper) { return sleeper.deadline > now_; });
    due.assign(std::make_move_iterator(firstDue), std::make_move_iterator(sleepers_.end()));
    sleepers_.erase(firstDue, sleepers_.end());
  }
  for (auto& sleeper : due) sleeper.wake.finish();
}

std::size_t ManualClock::sleeperCount() const {
  std::lock_guard lock(mutex_);
  // A cancelled sleeper stays in the list until its deadline passes, so ended streams are left
  // out.
  return static_cast<std::size_t>(std::count_if(sleepers_.begin(), sleepers_.end(),
                                                [](const Sleeper& sleeper) { return !sleeper.wake.isTerminated(); }));
}

}  // namespace quillmere::platform
