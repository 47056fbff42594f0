/*
 * Runs coroutines and plain functions through an executor that feeds a GLib main context, and
 * checks which thread they run on and in what order. Each test owns a private loop. Work is queued
 * first and runs once the test thread enters run(), and the last piece of work calls quit(), after
 * which the results are compared. The final test never runs its loop, to see that queued work is
 * released with the context.
 */
#include "platform/runtime/MainExecutor.hpp"

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/runtime/Runtime.hpp"
#include "platform/runtime/TaskHandle.hpp"

namespace quillmere::platform {
namespace {

using namespace std::chrono_literals;

// A private main context and loop on the test thread, standing for GTK's.
class MainLoop {
 public:
  // The loop holds its own reference to the context, so the destructor has two references to drop:
  // the loop's and the one from g_main_context_new().
  MainLoop() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {}
  ~MainLoop() {
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  MainExecutor executor() const { return MainExecutor(context_); }
  void quit() { g_main_loop_quit(loop_); }
  // Runs until quit(); fails the test rather than hanging when nothing quits it.
  void run() {
    // Attached to the private context below, because a timeout on GLib's default context would not
    // fire while only this loop runs.
    GSource* watchdog = g_timeout_source_new_seconds(10);
    g_source_set_callback(
        watchdog,
        [](gpointer self) -> gboolean {
          ADD_FAILURE() << "main loop was never quit";
          static_cast<MainLoop*>(self)->quit();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(watchdog, context_);
    g_main_loop_run(loop_);
    // After a normal quit the source is still attached and must go, since it holds a raw pointer
    // to this object. If it has already fired, destroying it again does nothing; the unref drops
    // the reference from its creation.
    g_source_destroy(watchdog);
    g_source_unref(watchdog);
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
};

TEST(MainExecutor, CoroutineHopsToAStrandAndBackAndWaitsOnATimer) {
  MainLoop loop;
  Runtime runtime(2, 1);
  MainExecutor main = loop.executor();
  auto strand = runtime.makeStrand();
  std::vector<std::string> steps;

  asio::co_spawn(
      main,
      [&]() -> asio::awaitable<void> {
        steps.push_back(main.runningInThisThread() ? "main" : "elsewhere");
        // Binding the strand to the completion token resumes the coroutine on the strand, but the
        // coroutine's own executor stays the main one.
        co_await asio::post(asio::bind_executor(strand, asio::use_awaitable));
        steps.push_back(strand.running_in_this_thread() && !main.runningInThisThread() ? "strand" : "not strand");
        co_await asio::post(main, asio::use_awaitable);
        steps.push_back(main.runningInThisThread() ? "main" : "not main");

        // this_coro::executor is still main here, so the timer's completion comes back through the
        // main loop.
        asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
        auto before = std::chrono::steady_clock::now();
        co_await timer.async_wait(asio::use_awaitable);
        steps.push_back(std::chrono::steady_clock::now() - before >= 20ms && main.runningInThisThread()
                            ? "timer on main"
                            : "timer wrong");
        // Must stay the last step: run() returns after it, and the test then reads steps and
        // leaves the scope whose locals this coroutine uses by reference.
        loop.quit();
      },
      asio::detached);

  EXPECT_TRUE(steps.empty()) << "execute() must never run the function inline";
  loop.run();
  EXPECT_EQ(steps, (std::vector<std::string>{"main", "strand", "main", "timer on main"}));
}

TEST(MainExecutor, TaskOnMainIsCancelledFromAnotherThread) {
  MainLoop loop;
  MainExecutor main = loop.executor();
  std::string seen;
  auto task = spawn(
      main, []() -> asio::awaitable<void> { co_await sleepFor(std::chrono::hours(1)); },
      [&](std::exception_ptr failure) {
        try {
          if (failure) std::rethrow_exception(failure);
          seen = "finished";
        } catch (const asio::system_error& error) {
          seen = error.code() == asio::error::operation_aborted && main.runningInThisThread() ? "aborted on main" : "other";
        }
        loop.quit();
      });
  // Takes a copy of the handle and waits a little, so that the hour-long sleep has normally begun
  // on the main loop before the cancel arrives.
  std::thread canceller([task] {
    std::this_thread::sleep_for(20ms);
    task.cancel();
  });
  loop.run();
  canceller.join();
  EXPECT_EQ(seen, "aborted on main");
}

TEST(MainExecutor, FunctionsFromOtherThreadsRunOnMainInTheirOrder) {
  MainLoop loop;
  MainExecutor main = loop.executor();
  constexpr int threads = 4, perThread = 200;
  std::vector<std::vector<int>> seen(threads);
  // Plain variables are enough, because only functions run by the main loop touch them, one at a
  // time.
  int ran = 0;
  bool allOnMain = true;

  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t)
    posters.emplace_back([&, t] {
      // The unique_ptr makes each function move-only, so the executor must accept functions that
      // cannot be copied.
      for (int i = 0; i < perThread; ++i)
        asio::execution::execute(main, [&, t, i, owned = std::make_unique<int>(i)] {
          allOnMain = allOnMain && main.runningInThisThread();
          seen[t].push_back(*owned);
          // The 800th function (4 * 200) ends the loop, so none is still queued when run()
          // returns.
          if (++ran == threads * perThread) loop.quit();
        });
    });
  loop.run();
  for (auto& poster : posters) poster.join();

  EXPECT_TRUE(allOnMain);
  // Order is promised only within one posting thread; functions of different threads may
  // interleave freely.
  for (auto& values : seen) {
    ASSERT_EQ(values.size(), static_cast<std::size_t>(perThread));
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  }
}

TEST(MainExecutor, FunctionsNeverRunAreReleasedWithTheirContext) {
  auto owned = std::make_shared<int>(1);
  {
    MainLoop loop;
    asio::execution::execute(loop.executor(), [owned] {});
    // One count is the local pointer, the other the copy inside the function still waiting in the
    // context.
    EXPECT_EQ(owned.use_count(), 2);
  }
  EXPECT_EQ(owned.use_count(), 1);
}

}  // namespace
}  // namespace quillmere::platform
