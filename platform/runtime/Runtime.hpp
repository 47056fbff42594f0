#pragma once

// Threads: makeStrand() and the accessors from any thread; stop() from the thread
// that owns the Runtime (the main thread), never from one of its own threads.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include <thread>
#include <vector>

namespace quillmere::platform {

using BackgroundStrand = asio::strand<asio::io_context::executor_type>;

// The executors that every service shares (the application object owns the one
// instance). The background context runs the actors' strands and the network;
// the worker pool runs blocking work: file streaming, decoding, hashing, listing.
//
// Threads: `backgroundThreads` threads run `background()`; `workers()` has its
// own threads. Nothing here touches the GLib main loop (see MainExecutor).
class Runtime {
 public:
  explicit Runtime(unsigned backgroundThreads = 2, unsigned workerThreads = defaultWorkerCount());
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& background() { return background_; }
  asio::io_context::executor_type backgroundExecutor() { return background_.get_executor(); }
  // A serial executor for one actor: its operations never run at the same time.
  BackgroundStrand makeStrand() { return asio::make_strand(background_); }
  asio::thread_pool& workers() { return workers_; }
  asio::thread_pool::executor_type workerExecutor() { return workers_.get_executor(); }

  // Ends the work guard, stops both executors and joins their threads. Called by
  // the destructor too; calling it twice is harmless.
  void stop();

  static unsigned defaultWorkerCount();

 private:
  asio::io_context background_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool workers_;
  std::vector<std::thread> threads_;
};

}  // namespace quillmere::platform
