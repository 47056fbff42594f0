#pragma once

// Threads: the test's thread, like the bridge it serves.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/secrets/SecretStore.hpp"

namespace quillmere::spotify::testing {

// A Secret Service in memory, for the failures a real keyring will not make
// on demand: no service at all, a store that fails, an item that reads back
// wrong. Every call is logged ("read ACCOUNT ask", "store ACCOUNT", ...).
class FakeSecretStore final : public platform::SecretStore {
 public:
  bool available = true;
  bool storesFail = false;
  bool updatesFail = false;
  // What is stored reads back as something else.
  bool storesGarbled = false;
  // A locked keyring: only a read that may ask the person gets through (and unlocks it).
  bool locked = false;

  std::map<std::pair<std::string, std::string>, std::string> items;  // (service, account) -> secret
  std::vector<std::string> calls;

  asio::awaitable<std::optional<std::string>> read(std::string service, std::string account,
                                                   bool allowInteraction) override {
    calls.push_back("read " + account + (allowInteraction ? " ask" : ""));
    if (locked && allowInteraction) locked = false;
    auto found = items.find({service, account});
    if (!available || locked || found == items.end() || found->second.empty()) co_return std::nullopt;
    co_return found->second;
  }
  asio::awaitable<bool> store(std::string service, std::string account, std::string, std::string secret) override {
    calls.push_back("store " + account);
    if (!available || locked || storesFail) co_return false;
    items[{service, account}] = storesGarbled ? secret + "-garbled" : secret;
    co_return true;
  }
  asio::awaitable<bool> update(std::string service, std::string account, std::string secret) override {
    calls.push_back("update " + account);
    auto found = items.find({service, account});
    if (!available || locked || updatesFail || found == items.end()) co_return false;
    found->second = secret;
    co_return true;
  }
  asio::awaitable<bool> remove(std::string service, std::string account) override {
    calls.push_back("remove " + account);
    if (!available || locked) co_return false;
    items.erase({service, account});
    co_return true;
  }

  // The accounts holding an item of `service`.
  std::vector<std::string> accounts(const std::string& service) const {
    std::vector<std::string> found;
    for (const auto& [id, secret] : items)
      if (id.first == service) found.push_back(id.second);
    return found;
  }
};

}  // namespace quillmere::spotify::testing
