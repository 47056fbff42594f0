#include "spotify/SpotifyBridges.hpp"

#include "platform/net/HttpClient.hpp"
#include "platform/runtime/ApplicationIdentity.hpp"
#include "platform/secrets/SecretStore.hpp"
#include "platform/ui/OutsideLinks.hpp"
#include "spotify/SpotifyAuthorization.hpp"
#include "spotify/SpotifyLocalPlayback.hpp"
#include "spotify/SpotifyRemote.hpp"

#ifndef QUILLMERE_SPOTIFY_CLIENT_ID
#define QUILLMERE_SPOTIFY_CLIENT_ID ""
#endif

namespace quillmere::spotify {

std::optional<std::string> bundledSpotifyClientID() {
  const std::string built = QUILLMERE_SPOTIFY_CLIENT_ID;
  if (built.empty()) return std::nullopt;
  return built;
}

void addSpotifyBridge(bridges::BridgeFactories& factories, SpotifyBridgeServices services) {
  auto shared = std::make_shared<SpotifyBridgeServices>(std::move(services));
  if (!shared->secrets) shared->secrets = platform::makeSecretServiceStore(shared->runtime->workers());
  if (!shared->clock) shared->clock = std::make_shared<platform::SystemBootClock>(std::chrono::seconds(5));
  if (!shared->openBrowser) shared->openBrowser = [](const std::string& url) { return platform::openOutside(url); };
  if (!shared->handlesCallbackScheme) {
    shared->handlesCallbackScheme = [] {
      const std::string ours = std::string(platform::applicationIdentifier) + ".desktop";
      return platform::handlerForScheme(std::string(authorization::customScheme)) == ours;
    };
  }
  factories.spotify = [shared](const std::string& origin) -> std::shared_ptr<bridges::SpotifyBridge> {
    SpotifyRemote::Environment environment;
    environment.main = shared->main;
    environment.http = std::make_shared<platform::HttpClient>(shared->runtime->makeStrand());
    environment.secrets = shared->secrets;
    environment.defaults = shared->defaults;
    environment.clock = shared->clock;
    environment.services = SpotifyServices::fromDefaults(*shared->defaults);
    environment.bundledClientID = bundledSpotifyClientID();
    environment.openBrowser = shared->openBrowser;
    environment.handlesCallbackScheme = shared->handlesCallbackScheme;
    environment.localPlayback = SpotifyLocalPlayback::create(shared->main, environment.services.playbackScript);
    return SpotifyRemote::create(origin, std::move(environment));
  };
}

}  // namespace quillmere::spotify
