#pragma once

// Threads: BootClock::now() and every Clock's now() may be called from any thread.
// sleepUntil() runs in a coroutine on any executor; cancelling its task ends it
// with asio::error::operation_aborted. ManualClock::advance() may be called from
// any thread; woken sleepers resume on their own executors.

#include <asio/awaitable.hpp>

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/runtime/AsyncStream.hpp"

namespace quillmere::platform {

// CLOCK_BOOTTIME: monotonic, and it keeps counting while the computer sleeps, so a
// wait of hours measured on it ends on time even across a suspend.
struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

// Steady timers stop counting during a suspend. This sleeps in steps of at most
// `maxStep` and re-reads the boot clock after each, so time asleep counts and the
// wait ends at most `maxStep` after the deadline passed during a suspend.
asio::awaitable<void> sleepUntilBootTime(BootClock::time_point deadline,
                                         BootClock::duration maxStep = std::chrono::minutes(1));

// The clock that services with long fixed delays take, so tests can drive time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual BootClock::time_point now() const = 0;
  virtual asio::awaitable<void> sleepUntil(BootClock::time_point deadline) = 0;
  asio::awaitable<void> sleepFor(BootClock::duration duration);
};

class SystemBootClock final : public Clock {
 public:
  explicit SystemBootClock(BootClock::duration maxStep = std::chrono::minutes(1)) : maxStep_(maxStep) {}
  BootClock::time_point now() const override { return BootClock::now(); }
  asio::awaitable<void> sleepUntil(BootClock::time_point deadline) override;

 private:
  BootClock::duration maxStep_;
};

// Time moves only when the test says so; sleepers wake when it passes their deadline.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(BootClock::time_point start = BootClock::time_point(std::chrono::hours(1)));
  BootClock::time_point now() const override;
  asio::awaitable<void> sleepUntil(BootClock::time_point deadline) override;

  void advance(BootClock::duration duration);
  // Sleepers still waiting (not woken, not cancelled).
  std::size_t sleeperCount() const;

 private:
  struct Sleeper {
    BootClock::time_point deadline;
    AsyncStream<bool>::Continuation wake;
  };
  mutable std::mutex mutex_;
  BootClock::time_point now_;
  std::vector<Sleeper> sleepers_;
};

}  // namespace quillmere::platform
