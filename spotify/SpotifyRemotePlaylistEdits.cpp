// The page's playlist picker: the person's playlists as destinations, a new
// private playlist, and one song added at the end of a chosen one. None of
// them mixes two accounts: each gives up once the account changed.
#include <unordered_set>

#include "platform/text/CharacterClasses.hpp"
#include "platform/text/Graphemes.hpp"
#include "spotify/SpotifyPaging.hpp"
#include "spotify/SpotifyJson.hpp"
#include "spotify/SpotifyRemote.hpp"

namespace quillmere::spotify {

namespace {

using nlohmann::json;

constexpr std::size_t longestPlaylistName = 100;

}  // namespace

asio::awaitable<json> SpotifyRemote::playlistDestinations() {
  auto self = shared_from_this();
  const std::int64_t captured = revision_;
  co_await accessToken(std::nullopt);
  if (!canEditPlaylists()) throw SpotifyFailure::needingEdits(texts::allowPlaylistEdits);

  // Without the profile only collaborative playlists count as editable: its
  // failure is no reason to withhold the list.
  std::unordered_set<std::string> identities;
  try {
    const json profile = co_await api("/me", "GET");
    for (const char* key : {"id", "account_id"}) {
      if (const std::string* value = textAt(profile, key); value && !value->empty()) identities.insert(*value);
    }
  } catch (...) {
    identities.clear();
  }
  if (revision_ != captured) throw SpotifyFailure(texts::accountChangedPicker);

  json destinations = json::array();
  std::unordered_set<std::string> listed;
  std::int64_t offset = 0;
  for (;;) {
    const QueryItems query{{"limit", "50"}, {"offset", std::to_string(offset)}};
    const json page = co_await api(withQuery("/me/playlists", query), "GET");
    const json* items = listAt(page, "items");
    if (page.empty() || !items) throw SpotifyFailure(texts::couldNotLoadPlaylists);
    for (const json& playlist : *items) {
      const std::string* id = textAt(playlist, "id");
      const std::string* name = textAt(playlist, "name");
      if (playlist.empty() || !id || !isSpotifyID(*id) || !name || listed.contains(*id)) continue;
      const json* owner = objectAt(playlist, "owner");
      const std::string* ownerID = owner ? textAt(*owner, "id") : nullptr;
      const auto collaborative = playlist.find("collaborative");
      const bool editable = (ownerID && identities.contains(*ownerID)) ||
                            (collaborative != playlist.end() && *collaborative == true);
      destinations.push_back({{"id", *id}, {"title", *name}, {"group", editable ? "editable" : "other"}});
      listed.insert(*id);
    }
    const auto next = page.find("next");
    if (next == page.end() || !next->is_string() || items->empty()) break;
    const std::int64_t following =
        offsetInNextLink(*next).value_or(offset + static_cast<std::int64_t>(items->size()));
    if (following <= offset || following > highestOffset) break;
    if (revision_ != captured) throw SpotifyFailure(texts::accountChangedPicker);
    offset = following;
  }
  co_return destinations;
}

asio::awaitable<json> SpotifyRemote::createPlaylist(std::string name) {
  auto self = shared_from_this();
  const std::string trimmed = platform::trimWhitespaceAndNewlines(name);
  const std::size_t length = platform::graphemeCount(trimmed);
  if (length < 1 || length > longestPlaylistName) throw SpotifyFailure(texts::enterPlaylistName);
  const std::int64_t captured = revision_;
  co_await accessToken(std::nullopt);
  if (revision_ != captured) throw SpotifyFailure(texts::accountChangedPicker);
  if (!editScopes().contains("playlist-modify-private")) throw SpotifyFailure::needingEdits(texts::allowPrivatePlaylist);

  // Sent once: a creation Spotify did not confirm may still have happened.
  json request{{"name", trimmed}, {"public", false}};
  std::string denial(texts::creationDenied);
  const json created = co_await api("/me/playlists", "POST", std::move(request), false, std::move(denial));
  const std::string* id = textAt(created, "id");
  if (!id || !isSpotifyID(*id)) throw SpotifyFailure(texts::unconfirmedPlaylist);
  const std::string* title = textAt(created, "name");
  co_return json{{"id", *id}, {"title", title ? *title : trimmed}};
}

asio::awaitable<json> SpotifyRemote::addToPlaylist(Fields body) {
  auto self = shared_from_this();
  const std::string playlist = field(body, "playlist");
  const std::string song = field(body, "id");
  if (!isSpotifyID(playlist) || !isSpotifyID(song)) throw SpotifyFailure(texts::choosePlaylistAndSong);
  const std::int64_t captured = revision_;
  co_await accessToken(std::nullopt);
  if (revision_ != captured) throw SpotifyFailure(texts::accountChangedPicker);
  if (!canEditPlaylists()) throw SpotifyFailure::needingEdits(texts::allowPlaylistEdits);
  json request{{"uris", json::array({"spotify:track:" + song})}};
  std::string denial(texts::additionDenied);
  co_return co_await api("/playlists/" + playlist + "/items", "POST", std::move(request), false, std::move(denial));
}

}  // namespace quillmere::spotify
