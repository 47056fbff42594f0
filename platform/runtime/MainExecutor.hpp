#pragma once

// Threads: a MainExecutor may be copied and used from any thread; the functions it
// runs always run on the thread that iterates its GLib main context (the main
// thread, which runs the GTK main loop).

#include <asio/any_io_executor.hpp>
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>

#include <memory>
#include <type_traits>
#include <utility>

// GLib's own opaque declaration; repeating it keeps glib.h out of every user.
typedef struct _GMainContext GMainContext;

namespace quillmere::platform {

// The executor that code "on the main thread" takes. In the program it holds a
// MainExecutor; in tests it may hold a plain io_context's executor that the test
// thread runs, so everything that takes the main executor takes this type.
using MainThreadExecutor = asio::any_io_executor;

// One function waiting on the main context. Kept as its own move-only type because
// asio's completion handlers are move-only and std::function needs copies.
class MainTask {
 public:
  virtual ~MainTask() = default;
  virtual void run() = 0;
};

// An asio executor whose functions run on a GLib main context, each from an idle
// source attached to it, in the order they were given. It never runs a function
// inside execute(), even on the main thread (blocking.never). Timers and other I/O
// objects made on it are served by asio's own reactor thread and complete here.
class MainExecutor {
 public:
  // nullptr means GLib's default main context (the one GTK runs).
  explicit MainExecutor(GMainContext* context = nullptr);
  MainExecutor(const MainExecutor& other) noexcept;
  MainExecutor(MainExecutor&& other) noexcept;
  MainExecutor& operator=(const MainExecutor& other) noexcept;
  MainExecutor& operator=(MainExecutor&& other) noexcept;
  ~MainExecutor();

  template <typename Function>
  void execute(Function&& function) const {
    using Stored = std::decay_t<Function>;
    struct Task final : MainTask {
      explicit Task(Function&& f) : function(std::forward<Function>(f)) {}
      void run() override { std::move(function)(); }
      Stored function;
    };
    post(std::make_unique<Task>(std::forward<Function>(function)));
  }

  // All main executors share one asio execution context: it owns the services
  // (timers, the reactor) of I/O objects bound to the main thread.
  asio::execution_context& query(asio::execution::context_t) const noexcept;
  static constexpr asio::execution::blocking_t::never_t query(asio::execution::blocking_t) noexcept {
    return {};
  }

  GMainContext* mainContext() const noexcept { return context_; }
  // True on the thread that currently iterates this executor's main context.
  bool runningInThisThread() const noexcept;

  friend bool operator==(const MainExecutor& a, const MainExecutor& b) noexcept {
    return a.context_ == b.context_;
  }
  friend bool operator!=(const MainExecutor& a, const MainExecutor& b) noexcept { return !(a == b); }

 private:
  void post(std::unique_ptr<MainTask> task) const;
  GMainContext* context_;
};

static_assert(asio::execution::is_executor<MainExecutor>::value);

}  // namespace quillmere::platform
