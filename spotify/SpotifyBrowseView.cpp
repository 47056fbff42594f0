#include "spotify/SpotifyBrowseView.hpp"

#include "platform/text/CharacterClasses.hpp"
#include "platform/text/Graphemes.hpp"
#include "spotify/SpotifyFailure.hpp"
#include "spotify/SpotifyFieldText.hpp"
#include "spotify/SpotifyPaging.hpp"
#include "spotify/SpotifyPermissions.hpp"
#include "spotify/SpotifyTexts.hpp"
#include "spotify/SpotifyWebApi.hpp"

namespace quillmere::spotify {

namespace {

using Body = std::map<std::string, std::string>;
using Entity = SpotifyBrowseView::Entity;

// Spotify's page sizes: its library lists give 50 at most, its catalog ones 10.
constexpr int libraryPage = 50;
constexpr int catalogPage = 10;
constexpr std::size_t longestSearch = 200;

const std::string* member(const Body& body, const char* name) {
  const auto found = body.find(name);
  return found == body.end() ? nullptr : &found->second;
}

std::int64_t requestedOffset(const Body& body) {
  const std::string* text = member(body, "offset");
  const auto value = text ? decimalInteger(*text) : std::nullopt;
  if (!value || *value < 0) return 0;
  if (*value > highestOffset) throw SpotifyFailure(texts::tooManyResults);
  return *value;
}

struct Shape {
  const char* name;
  bool needsID;
  int limit;  // 0: none sent
  bool sendsOffset;
  const char* rowKind;
  Entity entity;
};

// In the order they are matched: a view that needs an id and has no valid
// one matches none, whatever follows.
constexpr Shape shapes[] = {
    {"playlists", false, libraryPage, true, "playlist", Entity::item},
    {"songs", false, libraryPage, true, "track", Entity::itemTrack},
    {"albums", false, libraryPage, true, "album", Entity::itemAlbum},
    {"playlist", true, libraryPage, true, "track", Entity::itemItemOrTrack},
    {"album", true, libraryPage, true, "track", Entity::item},
    {"artist", true, catalogPage, true, "album", Entity::item},
    {"search", false, catalogPage, true, "", Entity::item},
    {"newReleases", false, catalogPage, true, "album", Entity::item},
    {"recentAlbums", false, libraryPage, false, "album", Entity::itemTrackAlbum},
    {"topAlbums", false, libraryPage, false, "album", Entity::itemAlbum},
    {"upNext", false, 0, false, "track", Entity::item},
};

}  // namespace

SpotifyBrowseView SpotifyBrowseView::from(const Body& body, bool canReadDiscovery) {
  const std::int64_t offset = requestedOffset(body);
  const std::string* name = member(body, "view");
  if (!name) throw SpotifyFailure(texts::chooseView);
  const std::string* id = member(body, "id");
  const bool validID = id && SpotifyPermissions::isSpotifyID(*id);
  const Shape* shape = nullptr;
  for (const Shape& candidate : shapes) {
    if (*name == candidate.name && (!candidate.needsID || validID)) {
      shape = &candidate;
      break;
    }
  }
  if (!shape) throw SpotifyFailure(texts::chooseView);

  SpotifyBrowseView view;
  view.name = shape->name;
  view.offset = offset;
  view.rowKind = shape->rowKind;
  view.entity = shape->entity;
  view.pages = shape->sendsOffset;
  std::string path;
  QueryItems extra;
  if (view.name == "playlists") path = "/me/playlists";
  if (view.name == "songs") path = "/me/tracks";
  if (view.name == "albums") path = "/me/albums";
  if (view.name == "playlist") path = "/playlists/" + *id + "/items";
  if (view.name == "album") path = "/albums/" + *id + "/tracks";
  if (view.name == "artist") {
    const std::string* group = member(body, "group");
    const std::string chosen = group ? *group : "album";
    if (chosen != "album" && chosen != "single" && chosen != "compilation")
      throw SpotifyFailure(texts::chooseReleaseType);
    path = "/artists/" + *id + "/albums";
    extra = {{"include_groups", chosen}};
  }
  if (view.name == "search") {
    const std::string* query = member(body, "query");
    const std::string trimmed = query ? platform::trimWhitespaceAndNewlines(*query) : std::string();
    const std::string* type = member(body, "type");
    const std::size_t length = platform::graphemeCount(trimmed);
    if (length < 1 || length > longestSearch || !type || (*type != "track" && *type != "artist" && *type != "album"))
      throw SpotifyFailure(texts::enterSearch);
    path = "/search";
    extra = {{"q", trimmed}, {"type", *type}};
    view.rowKind = *type;
    view.container = *type + "s";
  }
  if (view.name == "newReleases") {
    path = "/search";
    extra = {{"q", "tag:new"}, {"type", "album"}};
    view.container = "albums";
  }
  if (view.name == "recentAlbums" || view.name == "topAlbums") {
    if (!canReadDiscovery) throw SpotifyFailure(texts::allowListeningHistory);
    path = view.name == "recentAlbums" ? "/me/player/recently-played" : "/me/top/tracks";
  }
  if (view.name == "upNext") {
    view.path = "/me/player/queue";
    view.items = "queue";
    return view;
  }

  // Every value is escaped in full ("+" too), so a plus sign in a search
  // reaches Spotify as a plus sign and never as a space.
  QueryItems query{{"limit", std::to_string(shape->limit)}};
  query.insert(query.end(), extra.begin(), extra.end());
  if (shape->sendsOffset) query.emplace_back("offset", std::to_string(offset));
  view.path = withQuery(path, query);
  return view;
}

}  // namespace quillmere::spotify
