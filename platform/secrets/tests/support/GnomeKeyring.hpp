#pragma once

// A real gnome-keyring for one test binary, on the private session bus that
// the test runner starts, in a home folder of its own, with a fresh login
// keyring that is unlocked and the default collection. A process started
// with QUILLMERE_NO_SECRET_SERVICE set gets none (its tests check the
// behaviour without a service, with a session bus that is nowhere).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <asio/thread_pool.hpp>

#include "platform/runtime/tests/RunToEnd.hpp"
#include "platform/secrets/SecretStore.hpp"

extern char** environ;

namespace quillmere::platform::testing {

inline bool noSecretService() { return std::getenv("QUILLMERE_NO_SECRET_SERVICE") != nullptr; }

inline bool defaultCollectionUnlocked() {
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, nullptr);
  if (!service) return false;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
  const bool unlocked = collection && !secret_collection_get_locked(collection);
  if (collection) g_object_unref(collection);
  g_object_unref(service);
  return unlocked;
}

class GnomeKeyring : public ::testing::Environment {
 public:
  void SetUp() override {
    if (noSecretService()) return;
    char pattern[] = "/tmp/qs-XXXXXX";
    home_ = mkdtemp(pattern);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home_.c_str(), 1);
    // --unlock reads the new login keyring's password from standard input and
    // makes it the default collection.
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* arguments[] = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets", nullptr};
    ASSERT_EQ(posix_spawnp(&daemon_, arguments[0], &actions, nullptr, const_cast<char**>(arguments), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    ASSERT_EQ(write(input[1], "test-password", 13), 13);
    close(input[1]);
    // Ready once it owns its name (asked without starting the bus's own copy
    // by activation) and its login keyring is the unlocked default.
    for (int attempt = 0; attempt < 400; ++attempt) {
      if (std::system("dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                      "org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets >/dev/null 2>&1") == 0 &&
          defaultCollectionUnlocked()) {
        return;
      }
      usleep(50000);
    }
    FAIL() << "gnome-keyring did not start";
  }
  void TearDown() override {
    if (home_.empty()) return;
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

 private:
  std::filesystem::path home_;
  pid_t daemon_ = 0;
};

// Stores `secret` in the keyring the way the program stores it, as an earlier
// run leaves a sign-in; whether it was stored.
inline bool storeInKeyring(const std::string& service, const std::string& account, const std::string& label,
                           const std::string& secret) {
  asio::thread_pool workers(1);
  auto secrets = makeSecretServiceStore(workers);
  const bool stored = quillmere::testing::runToEnd(secrets->store(service, account, label, secret));
  workers.join();
  return stored;
}

}  // namespace quillmere::platform::testing
