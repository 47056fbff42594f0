#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/secrets/SecretStore.hpp"

namespace quillmere::tidal::testing {

// The Secret Service as the account sees it, in memory: items by (service,
// account), a log of the calls, and switches for a service that refuses to
// store or hands back other bytes than it was given.
class MemorySecretStore final : public platform::SecretStore {
 public:
  asio::awaitable<std::optional<std::string>> read(std::string service, std::string account, bool) override {
    std::lock_guard lock(mutex_);
    calls.push_back("read " + account);
    auto found = items.find({service, account});
    if (found == items.end()) co_return std::nullopt;
    co_return corruptReads ? found->second + "?" : found->second;
  }
  asio::awaitable<bool> store(std::string service, std::string account, std::string label,
                              std::string secret) override {
    std::lock_guard lock(mutex_);
    calls.push_back("store " + account);
    labels.push_back(label);
    if (refuseStores) co_return false;
    items[{service, account}] = secret;
    co_return true;
  }
  asio::awaitable<bool> update(std::string service, std::string account, std::string secret) override {
    std::lock_guard lock(mutex_);
    auto found = items.find({service, account});
    if (found == items.end()) co_return false;
    found->second = secret;
    co_return true;
  }
  asio::awaitable<bool> remove(std::string service, std::string account) override {
    std::lock_guard lock(mutex_);
    calls.push_back("remove " + account);
    items.erase({service, account});
    co_return true;
  }

  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items;
  std::vector<std::string> calls;
  std::vector<std::string> labels;
  bool refuseStores = false;
  bool corruptReads = false;
};

}  // namespace quillmere::tidal::testing
