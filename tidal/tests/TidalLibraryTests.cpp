// The OpenAPI client: each view's request, search in two steps, the edits,
// the error rules and revision changes that drop stale answers.
#include <gtest/gtest.h>

#include "support/TidalTestRig.hpp"
#include "tidal/TidalAccount.hpp"

namespace quillmere::tidal {
namespace {

using namespace testing;
using Json = nlohmann::json;
constexpr const char* origin = "http://127.0.0.1:41973/";
constexpr const char* playlistId = "5BD7A8F6-9A3C-4A5E-8F7E-1C2D3E4F5A6B";

const Json trackPage = Json::parse(R"({
  "data": [{"id": "11", "type": "tracks"}],
  "included": [{"id": "11", "type": "tracks", "attributes": {"title": "Eleven", "duration": "PT2M"}}],
  "links": {"next": "/x?page[cursor]=next-1"}
})");

class TidalLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A stored sign-in whose first use refreshes.
    rig.defaults->setString(TidalAccount::accountKey, "0F0F0F0F-0000-4000-8000-00000000000A");
    rig.secrets->items[{std::string("app.quillmere.player.tidal.") + signInClientID,
                        "0F0F0F0F-0000-4000-8000-00000000000A"}] = "stored-refresh";
    rig.service.reply("POST", "/v1/oauth2/token",
                      tokenAnswer({{"access_token", "bearer-1"}, {"expires_in", 3600}}));
    account = TidalAccount::create(origin, rig.environment());
    rig.await(account->status());
  }

  Json load(const std::string& view, const std::string& id = "", const std::string& cursor = "",
            const std::string& search = "", const std::string& type = "") {
    return rig.await(account->library(view, id, cursor, search, type));
  }
  std::vector<std::pair<std::string, std::string>> lastQuery() { return rig.service.requests().back().query; }

  TidalTestRig rig;
  std::shared_ptr<TidalAccount> account;
};

TEST_F(TidalLibraryTest, EachViewAsksForItsPathQueryAndIncludes) {
  using Query = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string view;
    std::string id;
    std::string path;
    Query query;
  };
  const Case cases[] = {
      {"songs", "", "/v2/userCollectionTracks/me/relationships/items",
       {{"include", "items.artists,items.albums.coverArt"}}},
      {"albums", "", "/v2/userCollectionAlbums/me/relationships/items", {{"include", "items.artists,items.coverArt"}}},
      {"savedPlaylists", "", "/v2/userCollectionPlaylists/me/relationships/items",
       {{"collectionView", "FLAT"}, {"include", "items.playlists:coverArt"}}},
      {"newReleaseMixes", "", "/v2/userNewReleaseMixes/me/relationships/items", {{"include", "items.coverArt"}}},
      {"dailyMixes", "", "/v2/userDailyMixes/me/relationships/items", {{"include", "items.coverArt"}}},
      {"discoveryMixes", "", "/v2/userDiscoveryMixes/me/relationships/items", {{"include", "items.coverArt"}}},
      {"playlists", "", "/v2/playlists", {{"filter[owners.id]", "me"}, {"countryCode", "GB"}, {"include", "coverArt"}}},
      {"albumTracks", "0042", "/v2/albums/0042/relationships/items",
       {{"countryCode", "GB"}, {"include", "items.tracks:artists,items.tracks:albums.coverArt"}}},
      {"playlistTracks", playlistId, std::string("/v2/playlists/") + playlistId + "/relationships/items",
       {{"countryCode", "GB"}, {"include", "items.tracks:artists,items.tracks:albums.coverArt"}}},
      {"artistAlbums", "000123", "/v2/artists/000123/relationships/albums",
       {{"countryCode", "GB"}, {"include", "albums.artists,albums.coverArt"}}},
  };
  for (const auto& c : cases) rig.service.reply("GET", c.path, documentAnswer(trackPage));
  for (const auto& c : cases) {
    const Json page = load(c.view, c.id);
    EXPECT_EQ(page["rows"].size(), 1u) << c.view;
    EXPECT_EQ(page["more"], "next-1") << c.view;
    const auto sent = rig.service.requests().back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, c.path) << c.view;
    EXPECT_EQ(sent.query, c.query) << c.view;
    EXPECT_EQ(sent.header("Authorization"), "Bearer bearer-1") << c.view;
    EXPECT_EQ(sent.header("Accept"), "application/vnd.api+json") << c.view;
  }
  EXPECT_EQ(rig.service.requests("POST", "/v1/oauth2/token").size(), 1u) << "one refresh for every view";

  rig.country = "DE";
  rig.service.reply("GET", "/v2/albums/7/relationships/items", documentAnswer(trackPage));
  load("albumTracks", "7", "cursor-2");
  EXPECT_EQ(lastQuery(), (Query{{"countryCode", "DE"},
                                {"include", "items.tracks:artists,items.tracks:albums.coverArt"},
                                {"page[cursor]", "cursor-2"}}))
      << "the cursor follows the include, and the country is the locale's";
  load("albumTracks", "7", std::string(5000, 'c'));
  EXPECT_EQ(lastQuery().size(), 2u) << "an over-long cursor is left out: the first page comes back";
}

TEST_F(TidalLibraryTest, BadViewsIdsAndSearchesSendNothing) {
  struct Case {
    std::string view, id, cursor, search, type;
  };
  const Case cases[] = {
      {"nonsense", "", "", "", ""},
      {"albumTracks", "12a", "", "", ""},
      {"albumTracks", std::string(21, '1'), "", "", ""},
      {"albumTracks", "", "", "", ""},
      {"artistAlbums", "-1", "", "", ""},
      {"playlistTracks", "5bd7a8f69a3c4a5e8f7e1c2d3e4f5a6b", "", "", ""},
      {"playlistTracks", "../../me", "", "", ""},
      {"search", "", "", std::string(161, 'x'), "tracks"},
      {"search", "", "", "", "tracks"},
      {"search", "", "", "song", "videos"},
      {"search", "..", "cursor", "song", "tracks"},
      {"search", "", "cursor", "song", "tracks"},
  };
  rig.service.clearLog();
  for (const auto& c : cases) {
    EXPECT_EQ(codeOf(rig.failureOf(account->library(c.view, c.id, c.cursor, c.search, c.type))), TidalErrorCode::badURL)
        << c.view << " " << c.id << " " << c.search;
  }
  EXPECT_TRUE(rig.service.requests().empty());
}

TEST_F(TidalLibraryTest, SearchFindsItsResultsResourceThenPagesThroughIt) {
  rig.service.reply("GET", "/v2/searchResults",
                    documentAnswer({{"data", Json::array({{{"id", "ab/c d"}, {"type", "searchResults"}}})}}));
  rig.service.reply("GET", "/v2/searchResults/ab/c d/relationships/tracks", documentAnswer(trackPage));
  Json page = load("search", "", "", "Ünïcode ☃", "tracks");
  EXPECT_EQ(page["searchId"], "ab/c d");
  EXPECT_EQ(page["rows"][0]["title"], "Eleven");
  auto sent = rig.service.requests();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2].query, (std::vector<std::pair<std::string, std::string>>{
                                             {"filter[query]", "Ünïcode ☃"}, {"countryCode", "GB"}}));
  EXPECT_NE(sent.back().target.find("/v2/searchResults/ab%2Fc%20d/relationships/tracks?"), std::string::npos)
      << sent.back().target;
  EXPECT_EQ(sent.back().queryValue("include"), "tracks.artists,tracks.albums.coverArt");

  page = load("search", "ab/c d", "next-1", "Ünïcode ☃", "tracks");
  EXPECT_EQ(rig.service.requests().back().queryValue("page[cursor]"), "next-1");
  EXPECT_EQ(page["searchId"], "ab/c d");

  rig.service.reply("GET", "/v2/searchResults", documentAnswer({{"data", Json::array()}}));
  EXPECT_EQ(load("search", "", "", "nothing", "artists"), Json({{"rows", Json::array()}, {"more", ""}}));
}

TEST_F(TidalLibraryTest, AnswersMapToTheirErrorsAnd401RefreshesNextTime) {
  const std::string path = "/v2/userCollectionTracks/me/relationships/items";
  struct Case {
    int status;
    std::string body;
    std::optional<LibraryErrorKind> kind;
  };
  const Case cases[] = {
      {403, "{}", LibraryErrorKind::accessDenied},
      {404, R"({"errors":[]})", LibraryErrorKind::temporaryFailure},
      {500, "", LibraryErrorKind::temporaryFailure},
      {200, "[1, 2]", LibraryErrorKind::temporaryFailure},
  };
  for (const auto& c : cases) {
    FakeTidalService::Response response;
    response.status = c.status;
    response.body = c.body;
    rig.service.reply("GET", path, response);
    EXPECT_EQ(libraryKindOf(rig.failureOf(account->library("songs", "", "", "", ""))), c.kind) << c.status;
  }
  FakeTidalService::Response empty;
  empty.status = 204;
  rig.service.reply("GET", path, empty);
  EXPECT_EQ(load("songs"), Json({{"rows", Json::array()}, {"more", ""}}));

  rig.service.reply("GET", path, documentAnswer(Json::object(), 401));
  EXPECT_EQ(libraryKindOf(rig.failureOf(account->library("songs", "", "", "", ""))), LibraryErrorKind::accessDenied);
  rig.service.reply("POST", "/v1/oauth2/token", tokenAnswer({{"access_token", "bearer-2"}, {"expires_in", 3600}}));
  rig.service.reply("GET", path, documentAnswer(trackPage));
  load("songs");
  EXPECT_EQ(rig.service.requests().back().header("Authorization"), "Bearer bearer-2");
}

TEST_F(TidalLibraryTest, AViewOvertakenByASignOutDropsItsRows) {
  auto held = documentAnswer(trackPage);
  held.gate = std::make_shared<std::atomic<bool>>(false);
  rig.service.reply("GET", "/v2/userCollectionTracks/me/relationships/items", held);
  std::exception_ptr failure;
  bool done = false;
  asio::co_spawn(rig.main, account->library("songs", "", "", "", ""), [&](std::exception_ptr error, Json) {
    failure = error;
    done = true;
  });
  rig.runUntil([&] { return rig.service.requests("GET", "/v2/userCollectionTracks/me/relationships/items").size() == 1; });
  rig.await(account->disconnect());
  *held.gate = true;
  rig.runUntil([&] { return done; });
  EXPECT_EQ(codeOf(failure), TidalErrorCode::cancelled);
}

TEST_F(TidalLibraryTest, FavouritesAndPlaylistEdits) {
  rig.service.reply("POST", "/v2/userCollectionTracks/me/relationships/items", documentAnswer(Json::object(), 200));
  rig.service.reply("DELETE", "/v2/userCollectionAlbums/me/relationships/items", FakeTidalService::Response::of(204));
  rig.await(account->setFavorite("11", "tracks", true));
  auto sent = rig.service.requests().back();
  EXPECT_EQ(Json::parse(sent.body), Json({{"data", {{{"id", "11"}, {"type", "tracks"}}}}}));
  EXPECT_EQ(sent.header("Content-Type"), "application/vnd.api+json");
  rig.await(account->setFavorite("12", "albums", false));
  sent = rig.service.requests().back();
  EXPECT_EQ(sent.method, "DELETE");
  EXPECT_EQ(Json::parse(sent.body), Json({{"data", {{{"id", "12"}, {"type", "albums"}}}}}));
  rig.service.reply("POST", "/v2/userCollectionTracks/me/relationships/items",
                    documentAnswer({{"errors", {{{"code", "DUPLICATE_ITEMS_IN_COLLECTION"}}}}}, 409));
  rig.await(account->setFavorite("11", "tracks", true));  // already saved: the collection is as asked

  rig.service.clearLog();
  for (const auto& [id, type] : std::vector<std::pair<std::string, std::string>>{
           {"11", "playlists"}, {"11", "artists"}, {"x1", "tracks"}, {"", "albums"}}) {
    EXPECT_EQ(codeOf(rig.failureOf(account->setFavorite(id, type, true))), TidalErrorCode::badURL) << type;
  }
  EXPECT_EQ(codeOf(rig.failureOf(account->createPlaylist(" \t\n "))), TidalErrorCode::badURL);
  EXPECT_EQ(codeOf(rig.failureOf(account->createPlaylist(std::string(101, 'n')))), TidalErrorCode::badURL);
  EXPECT_EQ(codeOf(rig.failureOf(account->addTrack("11", "not-a-uuid"))), TidalErrorCode::badURL);
  EXPECT_TRUE(rig.service.requests().empty());

  rig.service.reply("POST", "/v2/playlists",
                    documentAnswer({{"data", {{"id", "new-list"}, {"type", "playlists"}}}}, 201));
  EXPECT_EQ(rig.await(account->createPlaylist("  Road trip\n")), Json({{"id", "new-list"}, {"title", "Road trip"}}));
  EXPECT_EQ(Json::parse(rig.service.requests().back().body),
            Json({{"data", {{"type", "playlists"}, {"attributes", {{"name", "Road trip"}, {"accessType", "UNLISTED"}}}}}}));
  rig.await(account->createPlaylist(std::string(100, 'n')));
  rig.service.reply("POST", "/v2/playlists", documentAnswer({{"data", {{"type", "playlists"}}}}, 201));
  EXPECT_EQ(libraryKindOf(rig.failureOf(account->createPlaylist("No id back"))), LibraryErrorKind::temporaryFailure);

  const std::string items = std::string("/v2/playlists/") + playlistId + "/relationships/items";
  rig.service.reply("POST", items, FakeTidalService::Response::of(204));
  rig.await(account->addTrack("11", playlistId));
  EXPECT_EQ(Json::parse(rig.service.requests().back().body),
            Json({{"data", {{{"id", "11"}, {"type", "tracks"}}}}, {"meta", {{"onDuplicates", "SKIP"}}}}));
  rig.service.reply("POST", items, documentAnswer(Json::object(), 403));
  EXPECT_EQ(libraryKindOf(rig.failureOf(account->addTrack("11", playlistId))), LibraryErrorKind::accessDenied);
}

}  // namespace
}  // namespace quillmere::tidal
