#pragma once

// Threads: plain values.

#include <string>
#include <string_view>

#include "platform/net/Url.hpp"
#include "platform/store/UserDefaults.hpp"

namespace quillmere::tidal {

// Where TIDAL's services are. Each is a setting (a defaults key holding a host
// or a base URL) with the real service as its default; a setting that is not
// https, or plain http to this machine's loopback, is not used. Local
// stand-ins of the services are reached this way in tests.
struct TidalHosts {
  static constexpr std::string_view tokenKey = "quillmere-tidal-token-host";
  static constexpr std::string_view loginKey = "quillmere-tidal-login-host";
  static constexpr std::string_view apiKey = "quillmere-tidal-api-host";
  static constexpr std::string_view imageKey = "quillmere-tidal-image-host";
  static constexpr std::string_view packageMirrorKey = "quillmere-tidal-package-mirror";
  static constexpr std::string_view eventKey = "quillmere-tidal-event-host";
  static constexpr std::string_view playbackApiKey = "quillmere-tidal-playback-api";
  // Not a host: the client id of the sign-in app, which the build sets and
  // this key may replace.
  static constexpr std::string_view signInClientKey = "quillmere-tidal-sign-in-client-id";

  // The token endpoint "v1/oauth2/token" under it (developer app and account).
  platform::Url token = platform::Url::make("https://auth.tidal.com/");
  // The authorize page "authorize" under it.
  platform::Url login = platform::Url::make("https://login.tidal.com/");
  // The OpenAPI v2 ("v2/...") under it.
  platform::Url api = platform::Url::make("https://openapi.tidal.com/");
  // Artwork is only taken from https URLs on exactly this host.
  std::string imageHost = "resources.tidal.com";
  // A public mirror of the npm registry serving "<package>@<version>/<file>".
  platform::Url packageMirror = platform::Url::make("https://cdn.jsdelivr.net/npm/");
  // The event-collection service the player's modules post to.
  platform::Url events = platform::Url::make("https://ec.tidal.com/");
  // The playback API the player module asks for a track's stream.
  platform::Url playbackApi = platform::Url::make("https://api.tidal.com/v1");

  // The defaults with every usable setting applied.
  static TidalHosts fromDefaults(const platform::UserDefaults& defaults);
};

// `base` with `relative` (a path without a leading "/") appended below it.
platform::Url below(const platform::Url& base, std::string_view relative);

}  // namespace quillmere::tidal
