// Playlists: importing one of the person's own as songs, the picker's
// destinations, creating one and adding a song, with the account-change
// checks and Spotify's refusals in the person's words.
#include <gtest/gtest.h>

#include "platform/text/Graphemes.hpp"
#include "tests/support/SignedInBench.hpp"

namespace quillmere::spotify {
namespace {

using nlohmann::json;
using testing::FakeReply;
using testing::failureReply;

const std::string playlistID = "3cEYpjA9oz9GiPac4AsH4n";
const std::string songID = "4uLU6hMCjMI75M1A2tKUQC";
const std::string entriesPath = "/v1/playlists/" + playlistID + "/items";

json editFailure(std::string_view text) {
  json reply = failureReply(text);
  reply["needsEditPermission"] = true;
  return reply;
}

json song(const std::string& name, json artists = {{{"name", "Rick Astley"}}, {{"name", "Someone Else"}}},
          json album = {{"name", "Whenever You Need Somebody"}}) {
  return {{"item", {{"name", name}, {"type", "track"}, {"artists", artists}, {"album", album}}}};
}

json entries(int count, int from, bool more) {
  json items = json::array();
  for (int i = 0; i < count; ++i) items.push_back(song("Song " + std::to_string(from + i)));
  return {{"items", items}, {"next", more ? json("https://api.spotify.com/v1/playlists/x/items?offset=1") : json(nullptr)}};
}

class PlaylistImport : public testing::SignedInTest {
 protected:
  void SetUp() override {
    SignedInTest::SetUp();
    bench.fake.answerAlways("GET", "/v1/me", FakeReply::json(200, {{"id", "me"}, {"display_name", "Me"}}));
    bench.fake.answerAlways("GET", "/v1/playlists/" + playlistID,
                            FakeReply::json(200, {{"name", "Road trip"}, {"owner", {{"id", "me"}}}}));
  }
  json import() { return bench.value({{"action", "playlist"}, {"id", playlistID}}); }
};

TEST_F(PlaylistImport, AnOwnPlaylistIsReadPageByPageWithOnlyTheFieldsItNeeds) {
  bench.fake.answer("GET", entriesPath, FakeReply::json(200, entries(50, 0, true)));
  bench.fake.answer("GET", entriesPath, FakeReply::json(200, entries(50, 50, true)));
  bench.fake.answer("GET", entriesPath, FakeReply::json(200, entries(20, 100, false)));
  const json value = import()["value"];
  EXPECT_EQ(value["name"], "Road trip");
  ASSERT_EQ(value["songs"].size(), 120u);
  EXPECT_EQ(value["songs"][119],
            (json{{"title", "Song 119"}, {"artist", "Rick Astley"}, {"album", "Whenever You Need Somebody"}}));
  const auto pages = bench.fake.requests("GET", entriesPath);
  ASSERT_EQ(pages.size(), 3u);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].queryValue("offset"), std::to_string(50 * i));
    EXPECT_EQ(pages[i].queryValue("limit"), "50");
    EXPECT_EQ(pages[i].queryValue("fields"),
              "next,items(item(name,type,artists(name),album(name)),track(name,type,artists(name),album(name)))");
  }
  EXPECT_EQ(last("GET", "/v1/playlists/" + playlistID).queryValue("fields"), "name,owner.id");
}

TEST_F(PlaylistImport, OnlySongsAreImportedAndLongTextsAreCut) {
  std::string longTitle;
  for (int i = 0; i < 300; ++i) longTitle += "e\u0301";
  json page{{"next", nullptr},
            {"items",
             {song("Never Gonna Give You Up"),
              {{"item", {{"name", "An episode"}, {"type", "episode"}}}},
              {{"item", nullptr}, {"track", {{"name", "Older shape"}, {"type", "track"}}}},
              {{"item", {{"name", "No type"}}}},
              json::object(),
              song(longTitle, json::array({7}), "no album")}}};
  bench.fake.answer("GET", "/v1/playlists/" + playlistID,
                    FakeReply::json(200, {{"name", std::string(100, 'n')}, {"owner", {{"id", "me"}}}}));
  bench.fake.answer("GET", entriesPath, FakeReply::json(200, page));
  const json value = import()["value"];
  EXPECT_EQ(value["name"], std::string(80, 'n'));
  ASSERT_EQ(value["songs"].size(), 3u);
  EXPECT_EQ(value["songs"][0]["artist"], "Rick Astley") << "the first artist only";
  EXPECT_EQ(value["songs"][1], (json{{"title", "Older shape"}, {"artist", ""}, {"album", ""}}));
  EXPECT_EQ(platform::graphemeCount(value["songs"][2]["title"].get<std::string>()), 220u);
  EXPECT_EQ(value["songs"][2]["artist"], "");

  bench.fake.answer("GET", "/v1/playlists/" + playlistID, FakeReply::json(200, {{"owner", {{"id", "me"}}}}));
  bench.fake.answer("GET", entriesPath, FakeReply::json(200, entries(1, 0, false)));
  EXPECT_EQ(import()["value"]["name"], "Spotify playlist");
  bench.fake.answer("GET", entriesPath,
                    FakeReply::json(200, {{"next", nullptr}, {"items", {{{"item", {{"name", "E"}, {"type", "episode"}}}}}}}));
  EXPECT_EQ(import(), failureReply(texts::noImportableSongs));
}

TEST_F(PlaylistImport, OnlyTheOwnersPlaylistAndAWellFormedOneIsRead) {
  for (const std::string& id : {playlistID.substr(1), "https://open.spotify.com/playlist/" + playlistID}) {
    EXPECT_EQ(bench.value({{"action", "playlist"}, {"id", id}}), failureReply(texts::enterPlaylistLink));
  }
  EXPECT_EQ(apiRequests(), 0u);

  const json owners[] = {{{"name", "Shared"}, {"owner", {{"id", "friend"}}}, {"collaborative", true}},
                         {{"name", "No owner"}},
                         json::array()};
  for (const json& playlist : owners) {
    bench.fake.answer("GET", "/v1/playlists/" + playlistID, FakeReply::json(200, playlist));
    EXPECT_EQ(import(), failureReply(texts::differentOwner)) << playlist;
  }
  bench.fake.answer("GET", "/v1/me", FakeReply::json(200, {{"display_name", "No id"}}));
  EXPECT_EQ(import(), failureReply(texts::differentOwner));
  EXPECT_EQ(bench.fake.count("GET", entriesPath), 0u);

  for (const json& wrong : {json::object(), json{{"items", "none"}}, json{{"items", {1, 2}}}}) {
    bench.fake.answer("GET", entriesPath, FakeReply::json(200, wrong));
    EXPECT_EQ(import(), failureReply(texts::couldNotReadPlaylist)) << wrong;
  }
  bench.fake.answer("GET", entriesPath, FakeReply::json(404, {{"error", {{"status", 404}}}}));
  EXPECT_EQ(import(), failureReply(texts::contentNotFound));
}

TEST_F(PlaylistImport, APlaylistThatNeverEndsIsNotFollowedForEver) {
  // Entries of 5000 at a time, each page saying there is more.
  bench.fake.answerAlways("GET", entriesPath, FakeReply::json(200, entries(5000, 0, true)));
  EXPECT_EQ(bench.value({{"action", "playlist"}, {"id", playlistID}}, std::chrono::seconds(60)),
            failureReply(texts::tooManyResults));
  const auto pages = bench.fake.requests("GET", entriesPath);
  ASSERT_EQ(pages.size(), 21u) << "offsets 0 to 100000";
  EXPECT_EQ(pages.back().queryValue("offset"), "100000");
}

TEST_F(PlaylistImport, AnAccountChangeEndsTheImportWithoutAPartialList) {
  bench.fake.answer("GET", entriesPath, FakeReply::json(200, entries(50, 0, true)));
  bench.fake.hold("GET", entriesPath);
  auto answer = bench.post({{"action", "playlist"}, {"id", playlistID}});
  ASSERT_TRUE(bench.waitForRequests("GET", entriesPath, 1));
  bench.value({{"action", "disconnect"}});
  bench.fake.release("GET", entriesPath);
  ASSERT_TRUE(bench.runUntil([&] { return answer->answered; }));
  EXPECT_EQ(*answer->value, failureReply(texts::disconnected, true)) << "during a request";
}

class PlaylistEdits : public testing::SignedInTest {
 protected:
  void SetUp() override {
    SignedInTest::SetUp();
    bench.fake.answerAlways("GET", "/v1/me", FakeReply::json(200, {{"id", "me"}, {"account_id", "acct-me"}}));
  }
  static json playlist(const std::string& id, const std::string& name, const std::string& owner,
                       bool collaborative = false) {
    return {{"id", id}, {"name", name}, {"owner", {{"id", owner}}}, {"collaborative", collaborative}};
  }
};

TEST_F(PlaylistEdits, DestinationsAreListedOnceWithWhatThePersonMayEdit) {
  const std::string a(22, 'a'), b(22, 'b'), c(22, 'c'), d(22, 'd');
  bench.fake.answer("GET", "/v1/me/playlists",
                    FakeReply::json(200, {{"next", "https://api.spotify.com/v1/me/playlists?offset=2&limit=50"},
                                          {"items",
                                           {playlist(a, "Mine", "me"), playlist(b, "Theirs", "friend"),
                                            playlist("bad", "Bad id", "me"), json::object()}}}));
  bench.fake.answer("GET", "/v1/me/playlists",
                    FakeReply::json(200, {{"next", nullptr},
                                          {"items",
                                           {playlist(a, "Mine again", "me"), playlist(c, "Together", "friend", true),
                                            playlist(d, "Old account", "acct-me")}}}));
  EXPECT_EQ(bench.value({{"action", "playlistDestinations"}}),
            (json{{"value",
                   {{{"id", a}, {"title", "Mine"}, {"group", "editable"}},
                    {{"id", b}, {"title", "Theirs"}, {"group", "other"}},
                    {{"id", c}, {"title", "Together"}, {"group", "editable"}},
                    {{"id", d}, {"title", "Old account"}, {"group", "editable"}}}}}));
  EXPECT_EQ(bench.fake.requests("GET", "/v1/me/playlists").at(1).target, "/v1/me/playlists?limit=50&offset=2");

  // Without the profile only collaborative ones count; a link that does not
  // move on ends the listing.
  bench.fake.answer("GET", "/v1/me", FakeReply::json(404, json::object()));
  bench.fake.answer("GET", "/v1/me/playlists",
                    FakeReply::json(200, {{"next", "https://api.spotify.com/v1/me/playlists?offset=0"},
                                          {"items", {playlist(a, "Mine", "me"), playlist(c, "Together", "x", true)}}}));
  EXPECT_EQ(bench.value({{"action", "playlistDestinations"}})["value"],
            (json{{{"id", a}, {"title", "Mine"}, {"group", "other"}}, {{"id", c}, {"title", "Together"}, {"group", "editable"}}}));
  bench.fake.answer("GET", "/v1/me/playlists", FakeReply::json(200, {{"items", "none"}}));
  EXPECT_EQ(bench.value({{"action", "playlistDestinations"}}), failureReply(texts::couldNotLoadPlaylists));
}

TEST_F(PlaylistEdits, CreatingAPlaylistMakesAPrivateOneWithTheTrimmedName) {
  bench.fake.answer("POST", "/v1/me/playlists", FakeReply::json(201, {{"id", playlistID}, {"name", "Summer"}}));
  EXPECT_EQ(bench.value({{"action", "createPlaylist"}, {"name", "  Summer \n"}}),
            (json{{"value", {{"id", playlistID}, {"title", "Summer"}}}}));
  EXPECT_EQ(json::parse(last("POST", "/v1/me/playlists").body), (json{{"name", "Summer"}, {"public", false}}));
  bench.fake.answer("POST", "/v1/me/playlists", FakeReply::json(201, {{"id", playlistID}}));
  EXPECT_EQ(bench.value({{"action", "createPlaylist"}, {"name", "Winter"}})["value"]["title"], "Winter");

  for (const std::string& name : {std::string(" \t "), std::string(101, 'x'), std::string()}) {
    EXPECT_EQ(bench.value({{"action", "createPlaylist"}, {"name", name}}), failureReply(texts::enterPlaylistName));
  }
  bench.fake.answer("POST", "/v1/me/playlists", FakeReply::json(403, {{"error", {{"status", 403}}}}));
  EXPECT_EQ(bench.value({{"action", "createPlaylist"}, {"name", "Denied"}}), failureReply(texts::creationDenied));
  bench.fake.answer("POST", "/v1/me/playlists", FakeReply::json(201, {{"id", "x"}, {"name", "Odd"}}));
  EXPECT_EQ(bench.value({{"action", "createPlaylist"}, {"name", "Odd"}}), failureReply(texts::unconfirmedPlaylist));
  EXPECT_EQ(bench.fake.count("POST", "/v1/me/playlists"), 4u) << "each creation is sent once";
}

TEST_F(PlaylistEdits, ASongIsAddedAtTheEndAsATrack) {
  bench.fake.answer("POST", entriesPath, FakeReply::json(201, {{"snapshot_id", "abc"}}));
  EXPECT_EQ(bench.value({{"action", "addToPlaylist"}, {"playlist", playlistID}, {"id", songID}}),
            (json{{"value", {{"snapshot_id", "abc"}}}}));
  EXPECT_EQ(json::parse(last("POST", entriesPath).body), (json{{"uris", {"spotify:track:" + songID}}}));
  EXPECT_EQ(last("POST", entriesPath).target, entriesPath);

  bench.fake.answer("POST", entriesPath, FakeReply::json(403, json::object()));
  EXPECT_EQ(bench.value({{"action", "addToPlaylist"}, {"playlist", playlistID}, {"id", songID}}),
            failureReply(texts::additionDenied));
  const std::size_t before = bench.fake.requests().size();
  EXPECT_EQ(bench.value({{"action", "addToPlaylist"}, {"playlist", playlistID}, {"id", songID.substr(1)}}),
            failureReply(texts::choosePlaylistAndSong));
  EXPECT_EQ(bench.value({{"action", "addToPlaylist"}, {"id", songID}}), failureReply(texts::choosePlaylistAndSong));
  EXPECT_EQ(bench.fake.requests().size(), before) << "no token asked for";
}

TEST_F(PlaylistEdits, EachEditNeedsItsPermission) {
  signIn("user-library-read playlist-modify-public");
  bench.fake.answer("GET", "/v1/me/playlists", FakeReply::json(200, {{"next", nullptr}, {"items", json::array()}}));
  EXPECT_EQ(bench.value({{"action", "playlistDestinations"}}), (json{{"value", json::array()}}));
  bench.fake.answer("POST", entriesPath, FakeReply::json(201, {{"snapshot_id", "abc"}}));
  EXPECT_TRUE(bench.value({{"action", "addToPlaylist"}, {"playlist", playlistID}, {"id", songID}}).contains("value"));
  EXPECT_EQ(bench.value({{"action", "createPlaylist"}, {"name", "New"}}), editFailure(texts::allowPrivatePlaylist));

  signIn("user-library-read user-library-modify");
  EXPECT_EQ(bench.value({{"action", "playlistDestinations"}}), editFailure(texts::allowPlaylistEdits));
  EXPECT_EQ(bench.value({{"action", "addToPlaylist"}, {"playlist", playlistID}, {"id", songID}}),
            editFailure(texts::allowPlaylistEdits));
  EXPECT_EQ(bench.fake.count("POST", "/v1/me/playlists"), 0u);
}

TEST_F(PlaylistEdits, AnAccountChangeWhileAnEditWaitsForItsTokenEndsIt) {
  // The renewal of the access token is held while the person disconnects:
  // every edit that waited on it fails, and none reaches Spotify.
  bench.fake.hold("POST", "/api/token");
  auto adding = bench.post({{"action", "addToPlaylist"}, {"playlist", playlistID}, {"id", songID}});
  auto listing = bench.post({{"action", "playlistDestinations"}});
  auto creating = bench.post({{"action", "createPlaylist"}, {"name", "New"}});
  auto liking = bench.post({{"action", "setLiked"}, {"uris", "spotify:track:" + songID}, {"liked", "true"}});
  ASSERT_TRUE(bench.waitForRequests("POST", "/api/token", 1));
  bench.value({{"action", "disconnect"}});
  bench.fake.release("POST", "/api/token");
  ASSERT_TRUE(bench.runUntil(
      [&] { return adding->answered && listing->answered && creating->answered && liking->answered; }));
  for (const auto& answer : {adding, listing, creating, liking}) {
    EXPECT_TRUE(answer->value && answer->value->contains("error")) << answer->value.value_or("refused");
  }
  EXPECT_EQ(apiRequests(), 0u);
}

class SavedItems : public testing::SignedInTest {};

TEST_F(SavedItems, UpToFortySongsAndAlbumsAreAskedAboutInOneRequest) {
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += (i ? "," : "") + std::string(i % 2 ? "spotify:album:" : "spotify:track:") + songID;
  bench.fake.answer("GET", "/v1/me/library/contains", FakeReply::json(200, json(std::vector<bool>(40, true))));
  EXPECT_EQ(bench.value({{"action", "likedItems"}, {"uris", forty}})["value"].size(), 40u);
  EXPECT_EQ(last("GET", "/v1/me/library/contains").queryValue("uris"), forty);
  EXPECT_EQ(bench.fake.requests("GET", "/v1/me/library/contains").size(), 1u);

  const std::string wrong[] = {forty + ",spotify:track:" + songID,
                               "spotify:track:" + songID + ", spotify:album:" + songID,
                               "spotify:track:" + songID + ",",
                               "Spotify:track:" + songID,
                               "spotify:artist:" + songID,
                               "spotify:playlist:" + songID,
                               "spotify:track:" + songID + ":x",
                               ""};
  for (const auto& uris : wrong) {
    EXPECT_EQ(bench.value({{"action", "likedItems"}, {"uris", uris}}), failureReply(texts::chooseSongOrAlbum)) << uris;
  }
  EXPECT_EQ(bench.value({{"action", "likedItems"}}), failureReply(texts::chooseSongOrAlbum));
  EXPECT_EQ(bench.fake.requests("GET", "/v1/me/library/contains").size(), 1u);

  signIn("user-library-read");
  bench.fake.answer("GET", "/v1/me/library/contains", FakeReply::json(200, json::array({false})));
  EXPECT_EQ(bench.value({{"action", "likedItems"}, {"uris", "spotify:album:" + songID}}),
            (json{{"value", json::array({false})}}))
      << "asking needs no edit permission";
}

TEST_F(SavedItems, SavingOrRemovingOneItemNeedsTheLibraryPermission) {
  bench.fake.answerAlways("PUT", "/v1/me/library", FakeReply::empty(200));
  bench.fake.answerAlways("DELETE", "/v1/me/library", FakeReply::empty(200));
  const std::string uri = "spotify:track:" + songID;
  EXPECT_EQ(bench.value({{"action", "setLiked"}, {"uris", uri}, {"liked", "true"}}), (json{{"value", nullptr}}));
  EXPECT_EQ(last("PUT", "/v1/me/library").target, "/v1/me/library?uris=spotify%3Atrack%3A" + songID);
  EXPECT_EQ(bench.value({{"action", "setLiked"}, {"uris", uri}, {"liked", "false"}}), (json{{"value", nullptr}}));
  EXPECT_EQ(last("DELETE", "/v1/me/library").queryValue("uris"), uri);

  for (const json& message : {json{{"action", "setLiked"}, {"uris", uri}, {"liked", "yes"}},
                              json{{"action", "setLiked"}, {"uris", uri}},
                              json{{"action", "setLiked"}, {"uris", uri + "," + uri}, {"liked", "true"}}}) {
    EXPECT_EQ(bench.value(message), failureReply(texts::chooseSongOrAlbum)) << message;
  }
  signIn("user-library-read playlist-modify-public playlist-modify-private");
  EXPECT_EQ(bench.value({{"action", "setLiked"}, {"uris", uri}, {"liked", "true"}}),
            editFailure(texts::allowLibraryEdits));
  EXPECT_EQ(bench.fake.count("PUT", "/v1/me/library"), 1u);
}

}  // namespace
}  // namespace quillmere::spotify
