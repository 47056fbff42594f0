#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <gtk/gtk.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/runtime/MainExecutor.hpp"
#include "support/MainLoopSpin.hpp"

namespace quillmere::testing {

// The page-side half of the bridge contract, as a test page carries it: one
// function that sends a request event and awaits the reply event.
inline constexpr const char* pageBridgeFunction = R"JS(
<script>
window.bridgeCall = (name, body) => new Promise((resolve, reject) => {
  const id = String(Math.random());
  const onReply = event => {
    const reply = JSON.parse(event.detail);
    if (reply.id !== id) return;
    window.removeEventListener('quillmere-bridge-reply', onReply);
    if ('error' in reply) reject(new Error(reply.error)); else resolve(reply.value);
  };
  window.addEventListener('quillmere-bridge-reply', onReply);
  const request = new CustomEvent('quillmere-bridge-request',
      { detail: JSON.stringify({ id, name, body }), cancelable: true });
  if (window.dispatchEvent(request)) {
    window.removeEventListener('quillmere-bridge-reply', onReply);
    reject(new Error('refused'));
  }
});
</script>
)JS";

// GTK once per test binary, in a private home folder: WebKit's persistent
// data, caches and our settings never touch the real user's. The name stays
// short because WebKit puts sockets under it (108 bytes at most).
inline void initGtkOnce() {
  static bool done = [] {
    char pattern[] = "/tmp/qt-XXXXXX";
    if (const char* home = mkdtemp(pattern)) {
      static std::string made = home;
      std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(made, ignored);
      });
      setenv("HOME", home, 1);
      for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        unsetenv(variable);
      }
    }
    gtk_init();
    return true;
  }();
  (void)done;
}

// Runs an awaitable on the main executor and spins the main loop until it ends.
template <typename T>
struct Outcome {
  std::optional<T> value;
  std::string error;
  bool finished = false;
};

template <typename T, typename Make>
Outcome<T> runOnMain(Make make, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto outcome = std::make_shared<Outcome<T>>();
  asio::co_spawn(platform::MainExecutor(), make(),
                 [outcome](std::exception_ptr error, T value) {
                   outcome->finished = true;
                   if (error) {
                     try {
                       std::rethrow_exception(error);
                     } catch (const std::exception& e) {
                       outcome->error = e.what();
                     }
                   } else {
                     outcome->value = std::move(value);
                   }
                 });
  spinUntil([&] { return outcome->finished; }, limit);
  return *outcome;
}

}  // namespace quillmere::testing
