// Browsing, playlists, saved items and remote playback control are built on
// top of this bridge later. Until then their actions reach the dispatcher and
// answer, each, that the feature is not available yet.
#include "spotify/SpotifyRemote.hpp"

namespace quillmere::spotify {

namespace {

asio::awaitable<nlohmann::json> notAvailable() {
  throw SpotifyFailure(texts::notAvailableYet);
  co_return nullptr;
}

}  // namespace

asio::awaitable<nlohmann::json> SpotifyRemote::readOwnedPlaylist(std::string) { return notAvailable(); }
asio::awaitable<nlohmann::json> SpotifyRemote::browse(Fields) { return notAvailable(); }
asio::awaitable<nlohmann::json> SpotifyRemote::playlistDestinations() { return notAvailable(); }
asio::awaitable<nlohmann::json> SpotifyRemote::createPlaylist(std::string) { return notAvailable(); }
asio::awaitable<nlohmann::json> SpotifyRemote::addToPlaylist(Fields) { return notAvailable(); }
asio::awaitable<nlohmann::json> SpotifyRemote::savedLibraryItems(Fields, bool) { return notAvailable(); }
asio::awaitable<nlohmann::json> SpotifyRemote::playbackState() { return notAvailable(); }
asio::awaitable<nlohmann::json> SpotifyRemote::seek(Fields) { return notAvailable(); }
asio::awaitable<nlohmann::json> SpotifyRemote::updatePlaybackSetting(std::string, Fields) { return notAvailable(); }
asio::awaitable<nlohmann::json> SpotifyRemote::playSelection(Fields, bool) { return notAvailable(); }

}  // namespace quillmere::spotify
