#pragma once

// Threads: the test's thread stands for the main thread: it runs the loop
// that the bridge lives on while it waits.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Clock.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/runtime/tests/RunToEnd.hpp"
#include "platform/store/UserDefaults.hpp"
#include "platform/store/tests/TemporaryFolder.hpp"
#include "spotify/SpotifyRemote.hpp"
#include "tests/support/FakeSecretStore.hpp"
#include "tests/support/FakeSpotifyService.hpp"

namespace quillmere::spotify::testing {

// The failure reply of `text` with these flags, as the bridge sends it.
nlohmann::json failureReply(std::string_view text, bool reconnect = false, std::int64_t retryAfter = 0);

// One message's answer.
struct Answer {
  bool answered = false;
  std::optional<nlohmann::json> value;
  std::optional<std::string> error;
};

// A Spotify bridge on a loop of the test's own, against the fake services,
// with a keyring in memory, a clock the test moves and a browser the test
// drives. `make()` (again) builds a bridge as a new run of the program would,
// over the same defaults and keyring.
class SpotifyBench {
 public:
  static constexpr const char* origin = "http://127.0.0.1:41973/";
  static constexpr const char* clientID = "0123456789abcdefABCDEF";

  SpotifyBench();
  ~SpotifyBench();

  std::shared_ptr<SpotifyRemote> make();
  SpotifyRemote& remote() { return *remote_; }

  std::shared_ptr<Answer> post(const nlohmann::json& body);
  // Posts and runs the loop until the answer came; the answer's value.
  nlohmann::json value(const nlohmann::json& body, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Runs the loop until `done` holds.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Runs the loop until the fake services saw that many such requests.
  bool waitForRequests(const std::string& method, const std::string& path, std::size_t count = 1);
  void settle() { runFor(std::chrono::milliseconds(20)); }
  void runFor(std::chrono::milliseconds duration);
  // Runs a coroutine of the bridge's to its end.
  template <typename T>
  T await(asio::awaitable<T> work);

  // The browser: what the bridge opened, and what visiting the last one gives.
  std::vector<std::string> opened;
  bool browserWorks = true;
  bool schemeHandled = true;
  // Visits the last opened authorize page; the redirect it answers with.
  std::string followSignIn();
  // A sign-in answered through the loopback or custom callback, whole.
  nlohmann::json signIn(const nlohmann::json& connect);
  // The "connect" message of the browser fallback with the test's client identifier.
  static nlohmann::json connectMessage(const char* redirect = "loopback");
  // As a saved sign-in of an earlier run leaves it: an item, its account and the client.
  void saveSignIn(const std::string& refreshToken, const std::string& account = "SAVED-ACCOUNT");

  // What the bridge asked of the visualizer.
  std::vector<bool> spectrum;

  asio::io_context loop;
  platform::Runtime runtime{1, 1};
  FakeSpotifyService fake;
  std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
  // The keyring the next make() uses: the one in memory unless a test sets another.
  std::shared_ptr<platform::SecretStore> secretStore = secrets;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  platform::testing::TemporaryFolder folder;
  std::shared_ptr<platform::UserDefaults> defaults;
  std::optional<std::string> bundledClientID;
  std::shared_ptr<SpotifyPlaybackPage> localPlayback;

 private:
  asio::executor_work_guard<asio::io_context::executor_type> guard_{loop.get_executor()};
  std::shared_ptr<SpotifyRemote> remote_;
  std::vector<std::shared_ptr<SpotifyRemote>> made_;
};

template <typename T>
T SpotifyBench::await(asio::awaitable<T> work) {
  return quillmere::testing::runToEnd(loop, std::move(work), [this](const auto& ended) { runUntil(ended); });
}

}  // namespace quillmere::spotify::testing
