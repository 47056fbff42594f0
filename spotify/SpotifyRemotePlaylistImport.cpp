// A playlist of the person's own, read whole as a list of songs (title,
// artist and album names) for a playlist of the page's.
#include "platform/text/Graphemes.hpp"
#include "spotify/SpotifyPaging.hpp"
#include "spotify/SpotifyJson.hpp"
#include "spotify/SpotifyRemote.hpp"

namespace quillmere::spotify {

namespace {

using nlohmann::json;

constexpr int entriesPage = 50;
constexpr std::size_t longestTitle = 220;
constexpr std::size_t longestArtist = 140;
constexpr std::size_t longestAlbum = 180;
constexpr std::size_t longestName = 80;
// Only the fields read below; Spotify sends nothing else.
constexpr const char* entryFields =
    "next,items(item(name,type,artists(name),album(name)),track(name,type,artists(name),album(name)))";

std::string nameOf(const json* value) {
  const std::string* name = value ? textAt(*value, "name") : nullptr;
  return name ? *name : std::string();
}

std::optional<json> songOf(const json& entry) {
  const json* track = objectAt(entry, "item");
  if (!track) track = objectAt(entry, "track");
  if (!track || track->empty()) return std::nullopt;
  const std::string* type = textAt(*track, "type");
  const std::string* title = textAt(*track, "name");
  if (!type || *type != "track" || !title) return std::nullopt;
  const json* artists = listAt(*track, "artists");
  const json* first = artists && !artists->empty() ? &artists->front() : nullptr;
  return json{{"title", platform::prefixCharacters(*title, longestTitle)},
              {"artist", platform::prefixCharacters(nameOf(first), longestArtist)},
              {"album", platform::prefixCharacters(nameOf(objectAt(*track, "album")), longestAlbum)}};
}

}  // namespace

asio::awaitable<json> SpotifyRemote::readOwnedPlaylist(std::string id) {
  auto self = shared_from_this();
  if (!isSpotifyID(id)) throw SpotifyFailure(texts::enterPlaylistLink);
  const std::int64_t captured = revision_;

  const json profile = co_await api("/me", "GET");
  const QueryItems owned{{"fields", "name,owner.id"}};
  const json playlist = co_await api(withQuery("/playlists/" + id, owned), "GET");
  const std::string* me = textAt(profile, "id");
  const json* owner = objectAt(playlist, "owner");
  const std::string* ownerID = owner ? textAt(*owner, "id") : nullptr;
  if (!me || !ownerID || *me != *ownerID) throw SpotifyFailure(texts::differentOwner);

  json songs = json::array();
  std::int64_t offset = 0;
  for (;;) {
    // Spotify pages a playlist 50 entries at a time; a reply that keeps
    // offering more past any real playlist's length is not followed.
    if (offset > highestOffset) throw SpotifyFailure(texts::tooManyResults);
    const QueryItems query{{"limit", std::to_string(entriesPage)}, {"offset", std::to_string(offset)},
                           {"fields", entryFields}};
    const std::string path = withQuery("/playlists/" + id + "/items", query);
    const json page = co_await api(path, "GET");
    if (revision_ != captured) throw SpotifyFailure(texts::couldNotReadPlaylist);
    const json* entries = listAt(page, "items");
    if (page.empty() || !entries ||
        !std::all_of(entries->begin(), entries->end(), [](const json& e) { return e.is_object(); })) {
      throw SpotifyFailure(texts::couldNotReadPlaylist);
    }
    for (const json& entry : *entries) {
      if (auto song = songOf(entry)) songs.push_back(std::move(*song));
    }
    const std::string* next = textAt(page, "next");
    if (!next || next->empty() || entries->empty()) break;
    offset += static_cast<std::int64_t>(entries->size());
  }
  if (songs.empty()) throw SpotifyFailure(texts::noImportableSongs);
  const std::string* name = textAt(playlist, "name");
  co_return json{{"name", platform::prefixCharacters(name ? *name : "Spotify playlist", longestName)},
                 {"songs", std::move(songs)}};
}

}  // namespace quillmere::spotify
