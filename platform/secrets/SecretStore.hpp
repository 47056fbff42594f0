#pragma once

// Threads: every operation may be started from any executor and resumes there.
// The calls themselves run one after another on a strand of the worker pool,
// never on the main thread (a locked keyring's prompt may take a while), and
// in the order they were started.

#include <asio/awaitable.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include <memory>
#include <optional>
#include <string>

namespace quillmere::platform {

// Secrets in the desktop's Secret Service (libsecret): one item per
// (service, account) pair; those two are its only attributes. The secret itself
// never goes into an attribute, a label or a log.
//
// Nothing here asks the user anything unless a read is allowed to: without
// `allowInteraction` no collection is unlocked, and the default collection is
// never created. Where no Secret Service answers, every operation fails (an
// absent read, a false result): callers keep their secret in memory for the
// run; there is no file of our own to fall back on.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The stored text; absent when there is no item, it is locked (and may not be
  // unlocked), it is not UTF-8, it is empty, or no service answers.
  virtual asio::awaitable<std::optional<std::string>> read(std::string service, std::string account,
                                                           bool allowInteraction) = 0;
  // Adds (or replaces) the item in the default collection; true once stored.
  virtual asio::awaitable<bool> store(std::string service, std::string account, std::string label,
                                      std::string secret) = 0;
  // Replaces the secret of an existing item; false when there is none.
  virtual asio::awaitable<bool> update(std::string service, std::string account, std::string secret) = 0;
  // Deletes every matching item; true when none is left (also when there was none).
  virtual asio::awaitable<bool> remove(std::string service, std::string account) = 0;
};

// The Secret Service of the session bus, reached through libsecret.
std::shared_ptr<SecretStore> makeSecretServiceStore(asio::thread_pool& workers);

}  // namespace quillmere::platform
