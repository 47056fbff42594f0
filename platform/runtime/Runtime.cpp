/*
 * Runs one io_context on a set of threads beside a separate thread pool, and shuts both down by
 * stopping and then joining.
 */
#include "platform/runtime/Runtime.hpp"

#include <algorithm>

namespace quillmere::platform {

Runtime::Runtime(unsigned backgroundThreads, unsigned workerThreads)
    : guard_(asio::make_work_guard(background_)), workers_(std::max(1u, workerThreads)) {
  for (unsigned i = 0; i < std::max(1u, backgroundThreads); ++i)
    threads_.emplace_back([this] { background_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  guard_.reset();
  // Handlers still queued stay unrun, so the joins wait just for those already running.
  background_.stop();
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
  threads_.clear();
  workers_.stop();
  workers_.join();
}

unsigned Runtime::defaultWorkerCount() {
  return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

}  // namespace quillmere::platform
