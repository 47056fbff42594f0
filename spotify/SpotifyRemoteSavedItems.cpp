// Whether songs and albums are saved in the person's library, and saving or
// removing one.
#include "spotify/SpotifyFieldText.hpp"
#include "spotify/SpotifyRemote.hpp"

namespace quillmere::spotify {

using nlohmann::json;

namespace {

// Spotify answers at most this many in one question.
constexpr std::size_t mostAsked = 40;

// "spotify:track:ID" or "spotify:album:ID", exactly as written.
bool isSavableItem(const std::string& uri) {
  for (std::string_view prefix : {"spotify:track:", "spotify:album:"}) {
    if (uri.starts_with(prefix)) return SpotifyRemote::isSpotifyID(std::string_view(uri).substr(prefix.size()));
  }
  return false;
}

}  // namespace

asio::awaitable<json> SpotifyRemote::savedLibraryItems(Fields body, bool change) {
  auto self = shared_from_this();
  const std::string text = field(body, "uris");
  const std::vector<std::string> uris = piecesBetween(text, ',');
  if (uris.size() > mostAsked || !std::all_of(uris.begin(), uris.end(), isSavableItem))
    throw SpotifyFailure(texts::chooseSongOrAlbum);

  if (!change) {
    const QueryItems query{{"uris", text}};
    co_return co_await api(withQuery("/me/library/contains", query), "GET");
  }
  const std::string liked = field(body, "liked");
  if (uris.size() != 1 || (liked != "true" && liked != "false")) throw SpotifyFailure(texts::chooseSongOrAlbum);
  const std::int64_t captured = revision_;
  co_await accessToken(std::nullopt);
  if (revision_ != captured) throw SpotifyFailure(texts::accountChanged);
  if (!canLike()) throw SpotifyFailure::needingEdits(texts::allowLibraryEdits);
  const QueryItems query{{"uris", text}};
  co_return co_await api(withQuery("/me/library", query), liked == "true" ? "PUT" : "DELETE");
}

}  // namespace quillmere::spotify
