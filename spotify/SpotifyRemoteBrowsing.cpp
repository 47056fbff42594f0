// Every list the page shows of Spotify's: one checked view, one request, one page of rows.
#include "spotify/SpotifyBrowseView.hpp"
#include "spotify/SpotifyRemote.hpp"

namespace quillmere::spotify {

asio::awaitable<nlohmann::json> SpotifyRemote::browse(Fields body) {
  auto self = shared_from_this();
  const SpotifyBrowseView view = SpotifyBrowseView::from(body, canReadDiscovery());
  nlohmann::json reply = co_await api(view.path, "GET");
  co_return view.page(reply);
}

}  // namespace quillmere::spotify
