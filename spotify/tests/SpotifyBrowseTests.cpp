// Browsing: each view's one request, the checks made before it, and how
// Spotify's replies (shaped as the Web API sends them) become rows and the
// next page's offset.
#include <gtest/gtest.h>

#include "tests/support/SignedInBench.hpp"

namespace quillmere::spotify {
namespace {

using nlohmann::json;
using testing::FakeReply;
using testing::failureReply;

const std::string playlistID = "37i9dQZF1DXcBWIGoYBM5M";
const std::string albumID = "4aawyAB9vmqN3uQ7FjRGTy";
const std::string artistID = "0TnOYISbd1XYRBk9myaseg";
const std::string trackID = "11dFghVXANMlKmJXsNCbNl";

json artist(const std::string& name, const std::string& id = artistID) {
  return {{"id", id}, {"name", name}, {"type", "artist"}, {"uri", "spotify:artist:" + id}};
}

json track(const std::string& id, const std::string& name, json extra = json::object()) {
  json t{{"id", id},
         {"name", name},
         {"type", "track"},
         {"duration_ms", 207959},
         {"is_local", false},
         {"artists", {artist("Pitbull")}},
         {"album", {{"id", albumID}, {"name", "Global Warming"}, {"album_type", "album"}}}};
  t.update(extra);
  return t;
}

class Browse : public testing::SignedInTest {
 protected:
  // The rows' page for `message`, with `reply` as Spotify's answer.
  json page(const json& message, const std::string& path, const json& reply) {
    bench.fake.answer("GET", path, FakeReply::json(200, reply));
    return bench.value(message);
  }
};

TEST_F(Browse, EachViewAsksForItsOnePage) {
  struct Case {
    json message;
    std::string target;
  };
  const Case cases[] = {
      {{{"view", "playlists"}}, "/v1/me/playlists?limit=50&offset=0"},
      {{{"view", "songs"}, {"offset", "100"}}, "/v1/me/tracks?limit=50&offset=100"},
      {{{"view", "albums"}, {"offset", "-5"}}, "/v1/me/albums?limit=50&offset=0"},
      {{{"view", "playlist"}, {"id", playlistID}, {"offset", "abc"}},
       "/v1/playlists/" + playlistID + "/items?limit=50&offset=0"},
      {{{"view", "album"}, {"id", albumID}, {"offset", ""}}, "/v1/albums/" + albumID + "/tracks?limit=50&offset=0"},
      {{{"view", "artist"}, {"id", artistID}}, "/v1/artists/" + artistID + "/albums?limit=10&include_groups=album&offset=0"},
      {{{"view", "artist"}, {"id", artistID}, {"group", "single"}, {"offset", "20"}},
       "/v1/artists/" + artistID + "/albums?limit=10&include_groups=single&offset=20"},
      {{{"view", "search"}, {"query", "  \n queen\t "}, {"type", "artist"}},
       "/v1/search?limit=10&q=queen&type=artist&offset=0"},
      {{{"view", "search"}, {"query", "AC+DC & co"}, {"type", "track"}, {"offset", "100000"}},
       "/v1/search?limit=10&q=AC%2BDC%20%26%20co&type=track&offset=100000"},
      {{{"view", "newReleases"}}, "/v1/search?limit=10&q=tag%3Anew&type=album&offset=0"},
      {{{"view", "recentAlbums"}, {"offset", "50"}}, "/v1/me/player/recently-played?limit=50"},
      {{{"view", "topAlbums"}}, "/v1/me/top/tracks?limit=50"},
      {{{"view", "upNext"}, {"offset", "50"}}, "/v1/me/player/queue"},
  };
  for (const auto& c : cases) {
    json message = c.message;
    message["action"] = "browse";
    const std::string path = c.target.substr(0, c.target.find('?'));
    bench.fake.answer("GET", path, FakeReply::json(200, json::object()));
    EXPECT_EQ(bench.value(message), (json{{"value", {{"rows", json::array()}, {"nextOffset", nullptr}}}})) << message;
    const auto sent = bench.fake.requests("GET", path);
    ASSERT_FALSE(sent.empty()) << c.target;
    EXPECT_EQ(sent.back().target, c.target);
  }
  EXPECT_EQ(platform::Url::make("http://x" + bench.fake.requests("GET", "/v1/search").at(1).target).queryValue("q"),
            "AC+DC & co")
      << "a plus sign arrives as a plus sign";
}

TEST_F(Browse, WhatCannotBeAskedIsSaidBeforeAnyRequest) {
  struct Case {
    json message;
    std::string_view text;
  };
  const Case cases[] = {
      {{{"view", "nothing"}, {"offset", "100001"}}, texts::tooManyResults},
      {json::object(), texts::chooseView},
      {{{"view", "Playlists"}}, texts::chooseView},
      {{{"view", "playlist"}, {"id", playlistID.substr(1)}}, texts::chooseView},
      {{{"view", "playlist"}, {"id", "37i9dQZF1DXcBWIGoYBM5-"}}, texts::chooseView},
      {{{"view", "album"}}, texts::chooseView},
      {{{"view", "artist"}, {"id", artistID}, {"group", "appears_on"}}, texts::chooseReleaseType},
      {{{"view", "search"}, {"query", std::string(201, 'q')}, {"type", "track"}}, texts::enterSearch},
      {{{"view", "search"}, {"query", " \n "}, {"type", "track"}}, texts::enterSearch},
      {{{"view", "search"}, {"query", "queen"}, {"type", "playlist"}}, texts::enterSearch},
      {{{"view", "search"}, {"query", "queen"}}, texts::enterSearch},
  };
  for (const auto& c : cases) {
    json message = c.message;
    message["action"] = "browse";
    EXPECT_EQ(bench.value(message), failureReply(c.text)) << message;
  }
  signIn("user-library-read");
  for (const char* view : {"recentAlbums", "topAlbums"}) {
    EXPECT_EQ(bench.value({{"action", "browse"}, {"view", view}}), failureReply(texts::allowListeningHistory));
  }
  EXPECT_EQ(apiRequests(), 0u);
  // 200 characters a person sees are a search, however many bytes they take.
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "e\u0301";
  bench.fake.answer("GET", "/v1/search", FakeReply::json(200, json::object()));
  EXPECT_TRUE(bench.value({{"action", "browse"}, {"view", "search"}, {"query", accents}, {"type", "album"}})
                  .contains("value"));
}

TEST_F(Browse, SavedSongsBecomeTrackRows) {
  const json reply{
      {"href", "https://api.spotify.com/v1/me/tracks?offset=0&limit=50"},
      {"limit", 50},
      {"next", "https://api.spotify.com/v1/me/tracks?offset=50&limit=50"},
      {"offset", 0},
      {"total", 120},
      {"items",
       {{{"added_at", "2024-01-01T00:00:00Z"},
         {"track", track(trackID, "Give Me Everything",
                         {{"artists", {artist("Pitbull"), artist("Ne-Yo", "21E3waRsmPlU7jZsS13rcj"), 7,
                                       {{"name", ""}}}}})}},
        {{"added_at", "2024-01-02T00:00:00Z"},
         {"track", track(std::string(22, 'b'), "Unplayable", {{"is_playable", false}, {"duration_ms", 12.5},
                                                              {"album", "not an object"}})}},
        {{"added_at", "2024-01-03T00:00:00Z"}, {"track", nullptr}}}}};
  const json rows = page({{"action", "browse"}, {"view", "songs"}}, "/v1/me/tracks", reply)["value"]["rows"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (json{{"id", trackID},
                           {"kind", "track"},
                           {"title", "Give Me Everything"},
                           {"artist", ""},
                           {"album", "Global Warming"},
                           {"duration", 207959},
                           {"position", 0},
                           {"playable", true},
                           {"artists", json::array()},
                           {"albumId", albumID}}))
      << "an artists list with anything but objects counts as empty";
  EXPECT_EQ(rows[1]["playable"], false);
  EXPECT_EQ(rows[1]["duration"], 0);
  EXPECT_EQ(rows[1]["album"], "");
  EXPECT_FALSE(rows[1].contains("albumId"));
  EXPECT_EQ(page({{"action", "browse"}, {"view", "songs"}}, "/v1/me/tracks", reply)["value"]["nextOffset"], 50);

  json twoArtists = reply;
  twoArtists["items"][0]["track"]["artists"] = {artist("Pitbull"), artist("Ne-Yo", "21E3waRsmPlU7jZsS13rcj"),
                                                {{"name", "Afrojack"}, {"id", "not-an-id"}}};
  const json row = page({{"action", "browse"}, {"view", "songs"}}, "/v1/me/tracks", twoArtists)["value"]["rows"][0];
  EXPECT_EQ(row["artist"], "Pitbull, Ne-Yo, Afrojack");
  EXPECT_EQ(row["artists"], (json{{{"id", artistID}, {"name", "Pitbull"}},
                                  {{"id", "21E3waRsmPlU7jZsS13rcj"}, {"name", "Ne-Yo"}},
                                  {{"name", "Afrojack"}}}));
}

TEST_F(Browse, APlaylistKeepsTheSongsAndTheirPlacesOnly) {
  const json reply{
      {"next", nullptr},
      {"items",
       {{{"item", track(trackID, "First")}},
        {{"item", {{"id", std::string(22, 'e')}, {"name", "An episode"}, {"type", "episode"}}}},
        {{"item", track(std::string(22, 'l'), "A local file", {{"is_local", true}})}},
        {{"item", nullptr}, {"track", track(std::string(22, 'c'), "Older shape")}},
        {{"item", track("not-an-id", "Bad id")}},
        {{"item", {{"id", std::string(22, 'u'), }, {"name", "No type"}}}}}}};
  const json value = page({{"action", "browse"}, {"view", "playlist"}, {"id", playlistID}, {"offset", "50"}},
                          "/v1/playlists/" + playlistID + "/items", reply)["value"];
  ASSERT_EQ(value["rows"].size(), 2u);
  EXPECT_EQ(value["rows"][0]["position"], 50);
  EXPECT_EQ(value["rows"][1]["title"], "Older shape");
  EXPECT_EQ(value["rows"][1]["position"], 53) << "skipped items keep their places";
  EXPECT_EQ(value["nextOffset"], nullptr);
}

TEST_F(Browse, AlbumsGetArtworkOfAFittingSizeAndTheirYear) {
  const auto image = [](int width) {
    return json{{"url", "https://i.scdn.co/image/" + std::to_string(width)}, {"width", width}, {"height", width}};
  };
  const auto albumItem = [](const std::string& id, json images, json date) {
    return json{{"album",
                 {{"id", id}, {"name", "Album " + id.substr(0, 1)}, {"album_type", "album"}, {"images", images},
                  {"release_date", date}, {"artists", {{{"id", artistID}, {"name", "Queen"}}}}}}};
  };
  const json reply{{"next", "https://api.spotify.com/v1/me/albums?limit=50"},
                   {"items",
                    {albumItem(std::string(22, 'a'), {image(640), image(300), image(64)}, "1999-05-01"),
                     albumItem(std::string(22, 'b'), {image(640), image(64)}, "1999"),
                     albumItem(std::string(22, 'c'), json::array(), "99"),
                     albumItem(std::string(22, 'd'), {json::object(), image(200)}, "May 1999"),
                     albumItem(std::string(22, 'e'), {{{"width", 300}}}, nullptr)}}};
  const json value = page({{"action", "browse"}, {"view", "albums"}, {"offset", "20"}}, "/v1/me/albums", reply)["value"];
  const json& rows = value["rows"];
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0]["artwork"], "https://i.scdn.co/image/300");
  EXPECT_EQ(rows[0]["year"], "1999");
  EXPECT_EQ(rows[0]["artist"], "Queen");
  EXPECT_EQ(rows[0]["artists"], (json{{{"id", artistID}, {"name", "Queen"}}}));
  EXPECT_EQ(rows[1]["artwork"], "https://i.scdn.co/image/640");
  EXPECT_EQ(rows[1]["year"], "1999");
  EXPECT_FALSE(rows[2].contains("artwork"));
  EXPECT_FALSE(rows[2].contains("year"));
  EXPECT_EQ(rows[3]["artwork"], "https://i.scdn.co/image/200") << "an empty entry is passed over";
  EXPECT_FALSE(rows[3].contains("year"));
  EXPECT_FALSE(rows[4].contains("artwork")) << "the chosen entry has no url";
  EXPECT_EQ(value["nextOffset"], 25) << "a next link without an offset: the items counted";
}

TEST_F(Browse, SearchPlaylistsAndHistoryReadTheirOwnContainers) {
  const json artists{{"artists",
                      {{"next", "https://api.spotify.com/v1/search?offset=10&limit=10&query=queen&type=artist"},
                       {"items", {{{"id", artistID}, {"name", "Queen"}, {"type", "artist"}, {"images", json::array()}}}}}}};
  const json found = page({{"action", "browse"}, {"view", "search"}, {"query", "queen"}, {"type", "artist"}},
                          "/v1/search", artists)["value"];
  EXPECT_EQ(found["rows"], (json{{{"id", artistID}, {"kind", "artist"}, {"title", "Queen"}, {"artist", ""},
                                  {"album", ""}, {"duration", 0}, {"position", 0}, {"playable", true}}}));
  EXPECT_EQ(found["nextOffset"], 10);

  const json playlists{{"next", nullptr},
                       {"items",
                        {{{"id", playlistID}, {"name", "Today's Top Hits"}, {"type", "playlist"},
                          {"owner", {{"id", "spotify"}, {"display_name", "Spotify"}}}}}}};
  const json mine = page({{"action", "browse"}, {"view", "playlists"}}, "/v1/me/playlists", playlists)["value"];
  EXPECT_EQ(mine["rows"][0]["artist"], "Spotify");
  EXPECT_EQ(mine["rows"][0]["kind"], "playlist");
  EXPECT_FALSE(mine["rows"][0].contains("artists"));

  const json played{{"next", "https://api.spotify.com/v1/me/player/recently-played?before=1&limit=50"},
                    {"items",
                     {{{"track", track(trackID, "One", {{"album", {{"id", albumID}, {"name", "Global Warming"}}}})}},
                      {{"track", track(trackID, "Two", {{"album", {{"id", albumID}, {"name", "Global Warming"}}}})}}}}};
  const json recent = page({{"action", "browse"}, {"view", "recentAlbums"}}, "/v1/me/player/recently-played",
                           played)["value"];
  ASSERT_EQ(recent["rows"].size(), 2u) << "one row per played track, not merged";
  EXPECT_EQ(recent["rows"][1]["title"], "Global Warming");
  EXPECT_EQ(recent["rows"][1]["kind"], "album");
  EXPECT_EQ(recent["nextOffset"], nullptr) << "history is one page";

  const json queue{{"currently_playing", track(trackID, "Now")},
                   {"queue", {track(trackID, "Next"), {{"id", std::string(22, 'e')}, {"name", "Ep"}, {"type", "episode"}}}},
                   {"next", "https://api.spotify.com/v1/me/player/queue?offset=1"}};
  const json upNext = page({{"action", "browse"}, {"view", "upNext"}}, "/v1/me/player/queue", queue)["value"];
  EXPECT_EQ(upNext["rows"].size(), 1u);
  EXPECT_EQ(upNext["rows"][0]["title"], "Next");
  EXPECT_EQ(upNext["nextOffset"], nullptr);
}

TEST_F(Browse, TheNextOffsetMustMoveOnAndStayInBounds) {
  struct Case {
    std::string offset;
    json next;
    json expected;
  };
  const Case cases[] = {
      {"0", "https://api.spotify.com/v1/me/tracks?offset=50&limit=50", 50},
      {"20", "https://api.spotify.com/v1/me/tracks?limit=50", 22},
      {"20", "https://api.spotify.com/v1/me/tracks?offset=abc&offset=70", 22},
      {"20", "not a link", 22},
      {"0", "https://api.spotify.com/v1/me/tracks?offset=100050", nullptr},
      {"100", "https://api.spotify.com/v1/me/tracks?offset=100", nullptr},
      {"99998", "https://api.spotify.com/v1/me/tracks", 100000},
      {"0", nullptr, nullptr},
      {"0", 50, nullptr},
  };
  for (const auto& c : cases) {
    const json reply{{"next", c.next}, {"items", {{{"track", track(trackID, "One")}}, {{"track", nullptr}}}}};
    EXPECT_EQ(page({{"action", "browse"}, {"view", "songs"}, {"offset", c.offset}}, "/v1/me/tracks", reply)["value"]
                  ["nextOffset"],
              c.expected)
        << c.offset << " " << c.next;
  }
  EXPECT_EQ(page({{"action", "browse"}, {"view", "songs"}}, "/v1/me/tracks",
                 {{"next", "https://api.spotify.com/v1/me/tracks?offset=50"}, {"items", json::array()}})["value"],
            (json{{"rows", json::array()}, {"nextOffset", nullptr}}))
      << "an empty page ends the list";
  EXPECT_EQ(page({{"action", "browse"}, {"view", "songs"}}, "/v1/me/tracks", json::array({1, 2}))["value"],
            (json{{"rows", json::array()}, {"nextOffset", nullptr}}));
}

}  // namespace
}  // namespace quillmere::spotify
