#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridges/BridgeFactories.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/store/UserDefaults.hpp"

namespace quillmere::platform {
class SecretStore;
}

namespace quillmere::spotify {

// What the program gives the Spotify bridge.
struct SpotifyBridgeServices {
  platform::MainThreadExecutor main;
  platform::Runtime* runtime = nullptr;  // outlives the bridge
  std::shared_ptr<platform::UserDefaults> defaults;
  // The session's Secret Service when absent.
  std::shared_ptr<platform::SecretStore> secrets;
  // The boot clock when absent.
  std::shared_ptr<platform::Clock> clock;
  // The desktop's default browser when absent.
  std::function<bool(const std::string& url)> openBrowser;
  // When absent: whether the desktop's handler of "quillmere-spotify" is this program.
  std::function<bool()> handlesCallbackScheme;
};

// The Spotify Client ID compiled into this build, if any.
std::optional<std::string> bundledSpotifyClientID();

// Fills the "spotifyRemote" factory.
void addSpotifyBridge(bridges::BridgeFactories& factories, SpotifyBridgeServices services);

}  // namespace quillmere::spotify
