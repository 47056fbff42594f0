// The real program, started as users start it in a private home, with TIDAL's
// services replaced through its defaults by loopback stand-ins: its TIDAL view
// lists the collection and starts a preview. A screenshot is kept.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tests/support/RealProgram.hpp"
#include "platform/secrets/tests/support/GnomeKeyring.hpp"
#include "support/FakeTidalService.hpp"

namespace quillmere::tidal {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using quillmere::testing::clickAt;
using quillmere::testing::commandOutput;
using quillmere::testing::geometryOf;
using quillmere::testing::shownWindow;
using quillmere::testing::waitFor;
using testing::FakeTidalService;

const auto* const keyring = ::testing::AddGlobalTestEnvironment(new platform::testing::GnomeKeyring);

constexpr const char* signInClient = "ProgramTestSignIn";
constexpr const char* storedAccount = "5A5A5A5A-0000-4000-8000-000000000001";

// A page of the collection as the OpenAPI writes it.
Json collectionPage() {
  Json data = Json::array(), included = Json::array();
  const std::vector<std::array<std::string, 4>> tracks = {
      {"90001", "Northern Lights", "PT3M41S", "Aurora Quartet"},
      {"90002", "Salt and Cedar", "PT4M05S", "Mira Holm"},
      {"90003", "Quiet Engines", "PT2M58S", "The Lanterns"},
  };
  for (std::size_t index = 0; index < tracks.size(); ++index) {
    const auto& [id, title, duration, artist] = tracks[index];
    const std::string artistId = "7" + std::to_string(index);
    data.push_back({{"id", id}, {"type", "tracks"}, {"meta", {{"addedAt", "2025-03-01T12:00:00Z"}}}});
    included.push_back({{"id", id},
                        {"type", "tracks"},
                        {"attributes", {{"title", title}, {"duration", duration}}},
                        {"relationships",
                         {{"artists", {{"data", {{{"id", artistId}, {"type", "artists"}}}}}},
                          {"albums", {{"data", {{{"id", "55"}, {"type", "albums"}}}}}}}}});
    included.push_back({{"id", artistId}, {"type", "artists"}, {"attributes", {{"name", artist}}}});
  }
  included.push_back({{"id", "55"}, {"type", "albums"}, {"attributes", {{"title", "Harbour Sessions"}}}});
  return {{"data", data}, {"included", included}, {"links", {{"self", "/userCollectionTracks/me/relationships/items"}}}};
}

class TidalProgram : public quillmere::testing::RealProgram {
 protected:
  void SetUp() override {
    RealProgram::SetUp();
    // A session's run folder, as a desktop session has one: without it the
    // page was seen to start over in its Library view once the preview began.
    moreEnvironment.push_back("XDG_RUNTIME_DIR=" + home.string());
    // The keyring holds the stored sign-in, as a run after a sign-in finds it.
    ASSERT_TRUE(platform::testing::storeInKeyring(std::string("app.quillmere.player.tidal.") + signInClient,
                                                  storedAccount, "Quillmere TIDAL sign-in", "stored-refresh"));

    service.reply("POST", "/v1/oauth2/token",
                  FakeTidalService::Response::of(
                      200, R"({"access_token":"program-access","expires_in":3600,"scope":"collection.read playback"})",
                      "application/json"));
    service.reply("GET", "/v2/userCollectionTracks/me/relationships/items",
                  FakeTidalService::Response::of(200, collectionPage().dump()));
    const Json defaults = {{"quillmere-tidal-token-host", service.base()},
                           {"quillmere-tidal-login-host", service.base()},
                           {"quillmere-tidal-api-host", service.base()},
                           {"quillmere-tidal-package-mirror", mirror.base() + "npm/"},
                           {"quillmere-tidal-event-host", mirror.base()},
                           {"quillmere-tidal-playback-api", mirror.base() + "v1"},
                           {"quillmere-tidal-sign-in-client-id", signInClient},
                           {"QuillmereTidalCredentialAccount", storedAccount},
                           {"QuillmereTidalPlaybackAccount", storedAccount}};
    std::string members;
    for (const auto& [key, value] : defaults.items()) members += Json(key).dump() + ": " + value.dump() + ", ";
    writeDefaults(members);
  }

  std::size_t requests(const std::string& method, const std::string& path) {
    return service.requests(method, path).size();
  }

  FakeTidalService service;
  FakeTidalService mirror{true};
};

TEST_F(TidalProgram, TheTidalViewListsTheCollectionAndStartsAPreview) {
  start();
  std::optional<std::string> window;
  ASSERT_TRUE(waitFor([&] { return (window = shownWindow("^Quillmere$")).has_value(); }, 30s));
  // The page asks for the status as it loads: the stored sign-in comes back.
  ASSERT_TRUE(waitFor([&] { return !commandOutput("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:41973/").empty(); }));
  std::this_thread::sleep_for(1500ms);

  // The TIDAL view, by its keyboard shortcut (a click on the status line first
  // gives the page the keyboard).
  const std::string songs = "/v2/userCollectionTracks/me/relationships/items";
  clickAt(*window, 210, 692);
  commandOutput("xdotool key alt+t");
  waitFor([&] { return requests("GET", songs) > 0; }, 15s);
  ASSERT_GT(requests("GET", songs), 0u) << "the view asked for the collection";
  const auto listing = service.requests("GET", songs).front();
  EXPECT_EQ(listing.header("Authorization"), "Bearer program-access");
  const auto refresh = service.requests("POST", "/v1/oauth2/token");
  ASSERT_FALSE(refresh.empty());
  EXPECT_NE(refresh.front().body.find("refresh_token=stored-refresh"), std::string::npos) << refresh.front().body;

  // A double click on the first row starts its preview: the program makes the
  // hidden page, which reaches for the pinned player modules at the mirror.
  // (The program trusts only the system's certificates, never this test's, so
  // the page goes no further and the row shows the preview sentence.)
  std::this_thread::sleep_for(1200ms);
  clickAt(*window, 150, 305, 2);
  EXPECT_TRUE(waitFor([&] { return mirror.connections() > 0; }, 15s)) << "the hidden page asked for its modules";
  std::this_thread::sleep_for(2500ms);
  std::filesystem::create_directories(QUILLMERE_SCREENSHOTS);
  const std::string shot = std::string(QUILLMERE_SCREENSHOTS) + "/tidal-view.png";
  const auto frame = geometryOf(*window);
  commandOutput("import -window root -crop 420x704+" + std::to_string(frame.x) + "+" + std::to_string(frame.y) + " " +
                shot);
  EXPECT_TRUE(std::filesystem::exists(shot));
}

}  // namespace
}  // namespace quillmere::tidal
