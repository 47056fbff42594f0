// Flattening of OpenAPI documents into the page's rows, and track details.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tidal/LibraryPage.hpp"
#include "tidal/TidalError.hpp"
#include "tidal/TrackDetails.hpp"

namespace quillmere::tidal {
namespace {

using Json = nlohmann::json;
const platform::Url api = platform::Url::make("https://openapi.tidal.test/");
constexpr const char* images = "images.tidal.test";

Json row(std::string id, std::string type, std::string title, std::string artist, std::string album,
         std::string artistId, std::string albumId, std::string artwork, std::string duration) {
  return {{"id", id},           {"type", type},         {"title", title},     {"artist", artist},
          {"album", album},     {"artistId", artistId}, {"albumId", albumId}, {"artwork", artwork},
          {"duration", duration}};
}

// A collection listing: linkages in "data", the objects in "included".
const Json collectionTracks = Json::parse(R"({
  "data": [
    {"id": "101", "type": "tracks", "meta": {"addedAt": "2025-01-02T10:00:00Z"}},
    {"id": "102", "type": "tracks"},
    {"id": "900", "type": "videos"},
    {"id": "103", "type": "tracks"}
  ],
  "included": [
    {"id": "101", "type": "tracks", "attributes": {"title": "Alpha", "duration": "PT3M5S"},
     "relationships": {"artists": {"data": [{"id": "7", "type": "artists"}, {"id": "8", "type": "artists"},
                                            {"id": "404", "type": "artists"}]},
                       "albums": {"data": [{"id": "50", "type": "albums"}]}}},
    {"id": "102", "type": "tracks", "attributes": {"title": "Beta"},
     "relationships": {"artists": {"data": []}, "albums": {"data": [{"id": "51", "type": "albums"}]},
                       "coverArt": {"data": [{"id": "own", "type": "artworks"}]}}},
    {"id": "900", "type": "videos", "attributes": {"title": "A video"}},
    {"id": "103", "type": "tracks", "attributes": {"version": "no title here"}},
    {"id": "7", "type": "artists", "attributes": {"name": "Ada"}},
    {"id": "8", "type": "artists", "attributes": {"popularity": 0.5}},
    {"id": "50", "type": "albums", "attributes": {"title": "Fifty"},
     "relationships": {"coverArt": {"data": [{"id": "cover-50", "type": "artworks"}]}}},
    {"id": "51", "type": "albums", "attributes": {"title": "Fifty-one"}},
    {"id": "cover-50", "type": "artworks", "attributes": {"mediaType": "IMAGE", "files": [
      {"href": "http://images.tidal.test/50/160x160.jpg", "meta": {"width": 160, "height": 160}},
      {"href": "https://elsewhere.test/50/320x320.jpg", "meta": {"width": 320, "height": 320}},
      {"href": "https://images.tidal.test/50/640x640.jpg", "meta": {"width": 640, "height": 640}},
      {"href": "https://images.tidal.test/50/1280x1280.jpg", "meta": {"width": 1280, "height": 1280}}]}},
    {"id": "own", "type": "artworks", "attributes": {"files": [{"href": "https://images.tidal.test/own/750.jpg"}]}},
    {"id": "101", "type": "tracks", "attributes": {"title": "A later copy"}}
  ],
  "links": {"self": "/userCollectionTracks/me/relationships/items",
            "next": "/userCollectionTracks/me/relationships/items?countryCode=GB&page[cursor]=3nI2xq"}
})");

TEST(TidalLibraryPage, FlattensIncludedArtistsAlbumsAndArtworkInRelationshipOrder) {
  const Json page = libraryPage(collectionTracks, images, api);
  ASSERT_EQ(page["rows"].size(), 2u) << page.dump(2);
  EXPECT_EQ(page["rows"][0], row("101", "tracks", "Alpha", "Ada", "Fifty", "7", "50",
                                 "https://images.tidal.test/50/640x640.jpg", "PT3M5S"))
      << "a nameless artist and an unresolved one are skipped; the album's cover stands in; the first copy counts";
  EXPECT_EQ(page["rows"][1], row("102", "tracks", "Beta", "", "Fifty-one", "", "51",
                                 "https://images.tidal.test/own/750.jpg", ""));
  EXPECT_EQ(page["more"], "3nI2xq") << "the relative next link is read against the API";
}

TEST(TidalLibraryPage, DocumentsOfEveryShape) {
  struct Case {
    const char* name;
    const char* document;
    Json rows;
    std::string more;
  };
  const Case cases[] = {
      {"plain listing with names, a next object and an encoded cursor",
       R"({"data": [{"id": "5bd7a8f6-9a3c-4a5e-8f7e-1c2d3e4f5a6b", "type": "playlists",
                     "attributes": {"name": "Road", "duration": "PT1H2M"},
                     "relationships": {"coverArt": {"data": [{"id": "p1", "type": "artworks"}]}}}],
           "included": [{"id": "p1", "type": "artworks", "attributes": {"files": [{"href": "https://images.tidal.test/p1.jpg"}]}}],
           "links": {"next": {"href": "/playlists?page%5Bcursor%5D=abc%3D%3D&filter%5Bowners.id%5D=me"}}})",
       Json::array({row("5bd7a8f6-9a3c-4a5e-8f7e-1c2d3e4f5a6b", "playlists", "Road", "", "", "", "",
                        "https://images.tidal.test/p1.jpg", "PT1H2M")}),
       "abc=="},
      {"artists take their profile art; a single linkage object counts",
       R"({"data": [{"id": "7", "type": "artists"}],
           "included": [{"id": "7", "type": "artists", "attributes": {"name": "Ada"},
                         "relationships": {"profileArt": {"data": {"id": "face", "type": "artworks"}}}},
                        {"id": "face", "type": "artworks", "attributes": {"files": [{"href": "https://images.tidal.test/face.jpg"}]}}],
           "links": {"next": "https://openapi.tidal.test/v2/searchResults/x/relationships/artists"}})",
       Json::array({row("7", "artists", "Ada", "", "", "", "", "https://images.tidal.test/face.jpg", "")}), ""},
      {"relationships with a value that is not an object give nothing",
       R"({"data": [{"id": "1", "type": "albums", "attributes": {"title": "One"},
                     "relationships": {"artists": {"data": [{"id": "7", "type": "artists"}]}, "broken": 3}}],
           "included": [{"id": "7", "type": "artists", "attributes": {"name": "Ada"}}]})",
       Json::array({row("1", "albums", "One", "", "", "", "", "", "")}), ""},
      {"an included list with a non-object counts as none",
       R"({"data": [{"id": "1", "type": "tracks", "attributes": {"title": "Own"}}],
           "included": [{"id": "1", "type": "tracks", "attributes": {"title": "Included"}}, 5]})",
       Json::array({row("1", "tracks", "Own", "", "", "", "", "", "")}), ""},
      {"data that is not a list of objects gives no rows", R"({"data": {"id": "1", "type": "tracks"}})",
       Json::array(), ""},
      {"an empty document", "{}", Json::array(), ""},
      {"ids and types that are not text", R"({"data": [{"id": 1, "type": "tracks", "attributes": {"title": "x"}},
                                               {"id": "2", "type": ["tracks"], "attributes": {"title": "y"}}]})",
       Json::array(), ""},
  };
  for (const auto& c : cases) {
    const Json page = libraryPage(Json::parse(c.document), images, api);
    EXPECT_EQ(page["rows"], c.rows) << c.name;
    EXPECT_EQ(page["more"], c.more) << c.name;
  }
}

TEST(TidalTrackDetails, TakesIncludedResourcesByType) {
  const Json document = Json::parse(R"({
    "data": {"id": "77", "type": "tracks", "attributes": {"title": "Song"},
             "relationships": {"artists": {"data": [{"id": "2", "type": "artists"}]}}},
    "included": [
      {"id": "1", "type": "artists", "attributes": {"name": "A"}},
      {"id": "2", "type": "artists"},
      {"id": "3", "type": "artists", "attributes": {"name": "B"}},
      {"id": "9", "type": "albums", "attributes": {"title": "Record"}},
      {"id": "10", "type": "albums", "attributes": {"title": "Later"}},
      {"id": "c", "type": "artworks", "attributes": {"files": [{"href": "http://images.tidal.test/c.jpg"},
                                                                {"href": "https://images.tidal.test/c.jpg"}]}}
    ]})");
  EXPECT_EQ(trackDetailsOf(document, images),
            Json({{"title", "Song"}, {"artist", "A, B"}, {"album", "Record"}, {"artwork", "https://images.tidal.test/c.jpg"}}));
  EXPECT_EQ(trackDetailsOf(Json::parse(R"({"data": {"attributes": {"title": "Bare"}}})"), images),
            Json({{"title", "Bare"}, {"artist", ""}, {"album", ""}}));
  EXPECT_EQ(trackDetailsOf(Json::parse(R"({"data": {"attributes": {"title": "T"}},
      "included": [{"type": "artworks", "attributes": {"files": [{"href": "https://other.test/c.jpg"}]}}]})"), images),
            Json({{"title", "T"}, {"artist", ""}, {"album", ""}}))
      << "no artwork from another host";
  for (const char* missing : {"[]", R"({"data": []})", R"({"data": {"attributes": {"name": "x"}}})"}) {
    try {
      trackDetailsOf(Json::parse(missing), images);
      ADD_FAILURE() << missing;
    } catch (const TidalError& error) {
      EXPECT_EQ(error.code(), TidalErrorCode::resourceUnavailable) << missing;
    }
  }
}

}  // namespace
}  // namespace quillmere::tidal
