/*
 * Stands in for a real browser in tests: start() records what was asked for and stores the
 * handlers, and results(), waiting() and failed() then fetch the matching handler through
 * handlerOf() and call it directly. After cancel() the fetched handler is empty, so a report is
 * dropped without a call.
 */
#pragma once

#include "corvane/discovery/DiscoveryBackend.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace corvane::testing {

// A browser the test drives: it reports what the test tells it, on the test's thread.
class FakeDiscoveryBackend final : public DiscoveryBackend {
 public:
  void start(const std::string& serviceType, const std::optional<std::string>& domain, Handlers handlers) override {
    std::lock_guard lock(mutex_);
    startedType = serviceType;
    startedDomain = domain;
    handlers_ = std::move(handlers);
  }
  void cancel() override {
    std::lock_guard lock(mutex_);
    cancelled = true;
  }

  std::atomic<bool> cancelled = false;
  std::string startedType;
  std::optional<std::string> startedDomain;

 private:
  template <class Function>
  Function handlerOf(Function Handlers::*member) {
    // Only the copy is made under the lock. The caller invokes it after the lock is released, so a
    // handler may call cancel() without deadlocking on this non-recursive mutex.
    std::lock_guard lock(mutex_);
    return cancelled ? Function() : handlers_.*member;
  }
  std::mutex mutex_;
  Handlers handlers_;

 public:
  void results(std::vector<BrowseResult> results) {
    if (auto call = handlerOf(&Handlers::results)) call(std::move(results));
  }
  void waiting(std::string text) {
    if (auto call = handlerOf(&Handlers::waiting)) call(std::move(text));
  }
  void failed(std::string text) {
    if (auto call = handlerOf(&Handlers::failed)) call(std::move(text));
  }

};

// A resolved receiver as a browse result.
inline BrowseResult receiverResult(const std::string& instance, std::map<std::string, std::string> txt) {
  return BrowseResult{NetworkEndpoint::service({instance, "_googlecast._tcp", "local.", "eth0",
                                                NetworkEndpoint::HostPort{"192.168.1.20", 8009}}),
                      std::move(txt)};
}

}  // namespace corvane::testing
