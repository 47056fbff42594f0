// The account's OpenAPI client: the request core, the library views and the
// search, and the favourite and playlist edits.
#include <array>
#include <chrono>

#include "platform/text/CharacterClasses.hpp"
#include "tidal/LibraryPage.hpp"
#include "tidal/TidalAccount.hpp"
#include "tidal/TidalError.hpp"
#include "tidal/TidalIds.hpp"

namespace quillmere::tidal {

namespace {

using Json = nlohmann::json;
using Query = std::vector<platform::QueryItem>;

constexpr auto requestTimeout = std::chrono::seconds(15);
constexpr std::size_t longestCursor = 4096;
constexpr std::size_t longestSearch = 160;
constexpr std::size_t longestSearchId = 1024;
constexpr std::size_t longestPlaylistName = 100;
constexpr std::string_view apiMediaType = "application/vnd.api+json";

struct CollectionView {
  std::string_view view;
  std::string_view path;
  std::string_view include;
  bool flat = false;
};

// The views of the user's own collection and mixes: no id, no country.
constexpr std::array<CollectionView, 6> collectionViews = {{
    {"songs", "/userCollectionTracks/me/relationships/items", "items.artists,items.albums.coverArt"},
    {"albums", "/userCollectionAlbums/me/relationships/items", "items.artists,items.coverArt"},
    {"savedPlaylists", "/userCollectionPlaylists/me/relationships/items", "items.playlists:coverArt", true},
    {"newReleaseMixes", "/userNewReleaseMixes/me/relationships/items", "items.coverArt"},
    {"dailyMixes", "/userDailyMixes/me/relationships/items", "items.coverArt"},
    {"discoveryMixes", "/userDiscoveryMixes/me/relationships/items", "items.coverArt"},
}};

constexpr std::string_view trackListInclude = "items.tracks:artists,items.tracks:albums.coverArt";

std::string_view searchInclude(std::string_view type) {
  if (type == "tracks") return "tracks.artists,tracks.albums.coverArt";
  if (type == "albums") return "albums.artists,albums.coverArt";
  if (type == "playlists") return "playlists.coverArt";
  if (type == "artists") return "artists.profileArt";
  return {};
}

void addCursor(Query& query, const std::string& cursor) {
  // A longer cursor is left out: the first page comes back.
  if (!cursor.empty() && cursor.size() <= longestCursor) query.push_back({"page[cursor]", cursor});
}

[[noreturn]] void badField() { throw TidalError(TidalErrorCode::badURL); }

}  // namespace

asio::awaitable<Json> TidalAccount::catalogRequest(std::string path, Query query, std::string method,
                                                   std::optional<Json> body) {
  auto self = shared_from_this();
  platform::Url url = below(environment_.hosts.api, "v2" + path);
  for (const auto& item : query) url.appendQueryItem(item.name, item.value);
  const auto revision = revision_;
  platform::HttpRequest request(std::move(url), method);
  request.timeout = requestTimeout;
  auto getting = bearer();
  const std::string token = co_await std::move(getting);
  request.headers = {{"Authorization", "Bearer " + token}, {"Accept", std::string(apiMediaType)}};
  if (body) {
    request.headers.emplace_back("Content-Type", std::string(apiMediaType));
    const std::string text = body->dump();
    request.body = platform::Bytes(text.begin(), text.end());
  }
  auto sending = environment_.accountHttp->send(std::move(request));
  const platform::HttpResponse response = co_await std::move(sending);
  if (revision_ != revision) throw TidalError(TidalErrorCode::cancelled);
  if (response.status == 403) throw LibraryError(LibraryErrorKind::accessDenied, 403);
  if (response.status == 401) {
    // The next request refreshes the token first.
    expiry_ = {};
    throw LibraryError(LibraryErrorKind::accessDenied, 401);
  }
  if (response.status < 200 || response.status > 299) {
    throw LibraryError(LibraryErrorKind::temporaryFailure, response.status);
  }
  if (response.body.empty()) co_return Json::object();
  Json answer = Json::parse(response.text());
  if (!answer.is_object()) throw LibraryError(LibraryErrorKind::temporaryFailure);
  co_return answer;
}

asio::awaitable<Json> TidalAccount::library(std::string view, std::string id, std::string cursor, std::string search,
                                            std::string type) {
  auto self = shared_from_this();
  if (view == "search") {
    auto searching = this->search(std::move(id), std::move(cursor), std::move(search), std::move(type));
    co_return co_await std::move(searching);
  }
  std::string path;
  Query query;
  std::string_view include;
  for (const auto& collection : collectionViews) {
    if (view != collection.view) continue;
    path = collection.path;
    include = collection.include;
    if (collection.flat) query.push_back({"collectionView", "FLAT"});
  }
  if (path.empty()) {
    const std::string country = environment_.countryCode();
    if (view == "playlists") {
      path = "/playlists";
      query = {{"filter[owners.id]", "me"}, {"countryCode", country}};
      include = "coverArt";
    } else if (view == "albumTracks" || view == "playlistTracks" || view == "artistAlbums") {
      const bool idFits = view == "playlistTracks" ? isPlaylistId(id) : isCatalogId(id);
      if (!idFits) badField();
      if (view == "albumTracks") path = "/albums/" + id + "/relationships/items";
      if (view == "playlistTracks") path = "/playlists/" + id + "/relationships/items";
      if (view == "artistAlbums") path = "/artists/" + id + "/relationships/albums";
      include = view == "artistAlbums" ? "albums.artists,albums.coverArt" : trackListInclude;
      query = {{"countryCode", country}};
    } else {
      badField();
    }
  }
  query.push_back({"include", std::string(include)});
  addCursor(query, cursor);
  auto requesting = catalogRequest(path, std::move(query), "GET", std::nullopt);
  const Json document = co_await std::move(requesting);
  co_return libraryPage(document, environment_.hosts.imageHost, environment_.hosts.api);
}

asio::awaitable<Json> TidalAccount::search(std::string id, std::string cursor, std::string text, std::string type) {
  auto self = shared_from_this();
  const std::size_t characters = characterCount(text);
  if (searchInclude(type).empty() || characters < 1 || characters > longestSearch) badField();
  const std::string country = environment_.countryCode();
  std::string searchId = id;
  if (cursor.empty()) {
    auto first = catalogRequest("/searchResults", {{"filter[query]", text}, {"countryCode", country}}, "GET",
                                std::nullopt);
    const Json answer = co_await std::move(first);
    const auto data = answer.find("data");
    bool usable = data != answer.end() && data->is_array() && !data->empty();
    if (usable) {
      for (const auto& element : *data) usable = usable && element.is_object();
    }
    if (!usable || !(*data)[0].contains("id") || !(*data)[0]["id"].is_string()) {
      co_return Json{{"rows", Json::array()}, {"more", ""}};
    }
    searchId = (*data)[0]["id"].get<std::string>();
  }
  const std::size_t idCharacters = characterCount(searchId);
  if (idCharacters < 1 || idCharacters > longestSearchId || searchId == "." || searchId == "..") badField();
  Query query = {{"countryCode", country}, {"include", std::string(searchInclude(type))}};
  addCursor(query, cursor);
  // One path segment: every byte but the unreserved characters is escaped.
  auto next = catalogRequest("/searchResults/" + platform::percentEncode(searchId) + "/relationships/" + type,
                             std::move(query), "GET", std::nullopt);
  const Json document = co_await std::move(next);
  Json page = libraryPage(document, environment_.hosts.imageHost, environment_.hosts.api);
  page["searchId"] = searchId;
  co_return page;
}

asio::awaitable<void> TidalAccount::setFavorite(std::string id, std::string type, bool saved) {
  auto self = shared_from_this();
  if (!isCatalogId(id) || (type != "tracks" && type != "albums")) badField();
  const std::string path = type == "tracks" ? "/userCollectionTracks/me/relationships/items"
                                            : "/userCollectionAlbums/me/relationships/items";
  const Json body = {{"data", Json::array({{{"id", id}, {"type", type}}})}};
  auto sending = catalogRequest(path, {}, saved ? "POST" : "DELETE", body);
  try {
    co_await std::move(sending);
  } catch (const LibraryError& error) {
    // Saving what the collection already holds is answered 409: the
    // collection is as asked.
    if (!saved || error.status() != 409) throw;
  }
}

asio::awaitable<Json> TidalAccount::createPlaylist(std::string name) {
  auto self = shared_from_this();
  const std::string title = platform::trimWhitespaceAndNewlines(name);
  const std::size_t characters = characterCount(title);
  if (characters < 1 || characters > longestPlaylistName) badField();
  const Json body = {{"data", {{"type", "playlists"}, {"attributes", {{"name", title}, {"accessType", "UNLISTED"}}}}}};
  auto sending = catalogRequest("/playlists", {}, "POST", body);
  const Json answer = co_await std::move(sending);
  const auto data = answer.find("data");
  if (data == answer.end() || !data->is_object() || !data->contains("id") || !(*data)["id"].is_string()) {
    throw LibraryError(LibraryErrorKind::temporaryFailure);
  }
  co_return Json{{"id", (*data)["id"]}, {"title", title}};
}

asio::awaitable<void> TidalAccount::addTrack(std::string track, std::string playlist) {
  auto self = shared_from_this();
  if (!isCatalogId(track) || !isPlaylistId(playlist)) badField();
  const Json body = {{"data", Json::array({{{"id", track}, {"type", "tracks"}}})},
                     {"meta", {{"onDuplicates", "SKIP"}}}};
  auto sending = catalogRequest("/playlists/" + playlist + "/relationships/items", {}, "POST", body);
  co_await std::move(sending);
}

}  // namespace quillmere::tidal
