#include "app/AppSettings.hpp"
#include "app/Application.hpp"
#include "cast-bridge/CastBridges.hpp"
#include "extras/MediaBridges.hpp"
#include "extras/SystemAudioBridge.hpp"
#include "library/bridge/LibraryBridges.hpp"
#include "platform/store/ApplicationFolders.hpp"
#include "spotify/SpotifyBridges.hpp"
#include "tidal/TidalBridges.hpp"

int main(int argc, char** argv) {
  using namespace quillmere;
  // Each subsystem's bridges join here when it lands.
  return app::runApplication(argc, argv, [](bridges::BridgeFactories& factories, const app::ProgramServices& services) {
    library::LibraryBridgeServices library;
    library.main = services.main;
    library.runtime = services.runtime;
    library.defaults = services.defaults;
    library.libraryDirectory = [] { return platform::applicationDataFolder(); };
    library::addLibraryBridges(factories, std::move(library));

    cast::CastBridgeServices cast;
    cast.main = services.main;
    cast.runtime = services.runtime;
    cast::addCastBridge(factories, std::move(cast));

    extras::SystemAudioServices systemAudio;
    systemAudio.main = services.main;
    systemAudio.runtime = services.runtime;
    extras::addSystemAudioVisualizer(factories, std::move(systemAudio));

    const app::AppSettings settings;
    extras::MediaBridgeServices media;
    media.main = services.main;
    media.runtime = services.runtime;
    media.videoEmbedHost = settings.videoEmbedHost;
    media.videoSiteHost = settings.videoSiteHost;
    extras::addMediaBridges(factories, std::move(media));

    spotify::SpotifyBridgeServices spotify;
    spotify.main = services.main;
    spotify.runtime = services.runtime;
    spotify.defaults = services.defaults;
    spotify::addSpotifyBridge(factories, std::move(spotify));
    tidal::addTidalBridge(factories, {services.main, services.runtime, services.defaults});
  });
}
