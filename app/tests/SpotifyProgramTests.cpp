// The real program connects a Spotify account from its Settings through the
// browser fallback, and its Spotify view browses and starts playback on a
// device: Spotify's services are the tests' loopback fakes (named by the host
// settings of the private defaults.json), the person's browser is a test
// opener that follows the authorize page's redirect (the desktop's handler of
// http and https in the private home), and a real gnome-keyring keeps the
// refresh token. The person's keys and clicks go through the X server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <regex>

#include "platform/secrets/tests/support/GnomeKeyring.hpp"
#include "support/RealProgram.hpp"
#include "tests/support/FakeSpotifyService.hpp"

namespace quillmere::app {
namespace {

using namespace std::chrono_literals;
using quillmere::testing::clickAt;
using quillmere::testing::commandOutput;
using quillmere::testing::shownWindow;
using quillmere::testing::waitFor;
using spotify::testing::FakeReply;
using spotify::testing::FakeSpotifyService;
using spotify::testing::tokenAnswer;

const auto* const keyring = ::testing::AddGlobalTestEnvironment(new platform::testing::GnomeKeyring);

std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SpotifyProgram : public quillmere::testing::RealProgram {
 protected:
  void SetUp() override {
    RealProgram::SetUp();
    writeDefaults("\"quillmere-spotify-accounts-service\": \"" + fake.baseUrl() +
                  "\", \"quillmere-spotify-web-api\": \"" + fake.baseUrl() + "\", ");
    installBrowser();
  }

  // GLib opens web pages with the desktop's handler of http and https: here
  // a script that logs the page and fetches it with curl, following redirects
  // as a browser does.
  void installBrowser() {
    const auto applications = home / ".local" / "share" / "applications";
    std::filesystem::create_directories(applications);
    const auto opener = home / "browser.sh";
    std::ofstream(opener) << "#!/bin/sh\n"
                             "echo \"$1\" >> \"$HOME/browser.log\"\n"
                             "exec curl -s -L -m 20 -o \"$HOME/browser-page.txt\" \"$1\"\n";
    chmod(opener.c_str(), 0755);
    std::ofstream(applications / "quillmere-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << opener.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream(home / ".config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=quillmere-test-browser.desktop\n"
           "x-scheme-handler/https=quillmere-test-browser.desktop\n";
  }

  void keys(const std::string& window, const std::string& sequence) {
    commandOutput("xdotool windowfocus --sync " + window + " key --clearmodifiers --delay 60 " + sequence);
  }

  // Waits until the window's picture has changed from `before` and then held
  // still; answers the picture's checksum.
  std::string stillPicture(const std::string& window, const std::string& before = {}) {
    std::string last, now;
    int same = 0;
    waitFor([&] {
      now = commandOutput("import -window " + window + " png:- 2>/dev/null | md5sum");
      same = (now == last && now != before) ? same + 1 : 0;
      last = now;
      return same >= 3;
    }, 30s);
    return now;
  }

  // As an earlier run left its sign-in: the refresh token in the keyring
  // under the account the settings name.
  void storeSignIn(const std::string& account, const std::string& refreshToken) {
    ASSERT_TRUE(platform::testing::storeInKeyring("app.quillmere.player.spotify", account, "Quillmere Spotify sign-in",
                                                  refreshToken));
  }

  FakeSpotifyService fake;
};

TEST_F(SpotifyProgram, SettingsConnectsThroughTheBrowserFallbackAndShowsTheAccount) {
  fake.answer("POST", "/api/token", tokenAnswer("access-1", std::string("refresh-1"), 3600,
                                                std::string("streaming user-library-read playlist-modify-private")));
  start();
  std::optional<std::string> window;
  ASSERT_TRUE(waitFor([&] { return (window = shownWindow("^Quillmere$")).has_value(); }));
  ASSERT_TRUE(waitUntilPainted(*window));
  const std::string player = stillPicture(*window);

  // Settings opens with its first-time setup open: no Client ID yet. From
  // its "Done" button, back over the two access switches to Browser fallback,
  // then to the Client ID field, where Return connects.
  keys(*window, "ctrl+comma");
  stillPicture(*window, player);
  keys(*window, "shift+Tab shift+Tab shift+Tab space shift+Tab");
  commandOutput("xdotool type --delay 40 0123456789abcdefABCDEF");
  keys(*window, "Return");

  ASSERT_TRUE(waitFor([&] { return fake.count("GET", "/authorize") == 1; }, 30s)) << fileText(home / "browser.log");
  ASSERT_TRUE(waitFor([&] { return fake.count("POST", "/api/token") == 1; }, 30s));
  const auto authorize = fake.requests("GET", "/authorize").at(0);
  EXPECT_EQ(authorize.queryValue("redirect_uri"), "http://127.0.0.1:41973/spotify/callback");
  EXPECT_EQ(authorize.queryValue("client_id"), "0123456789abcdefABCDEF");
  EXPECT_EQ(fake.requests("POST", "/api/token").at(0).form().at("code"), "fake-code");
  EXPECT_TRUE(waitFor([&] {
    return fileText(home / "browser-page.txt").find("Quillmere received your Spotify sign-in.") != std::string::npos;
  })) << "the browser was sent back to the program's own page";
  ASSERT_TRUE(waitFor([&] { return defaultsText().find("\"SpotifyCredentialAccount\"") != std::string::npos; }));
  const std::string defaults = defaultsText();
  EXPECT_NE(defaults.find("\"SpotifyClientID\": \"0123456789abcdefABCDEF\""), std::string::npos) << defaults;
  EXPECT_EQ(defaults.find("refresh-1"), std::string::npos) << "the token is never in the settings";
  std::smatch account;
  ASSERT_TRUE(std::regex_search(defaults, account, std::regex("\"SpotifyCredentialAccount\": \"([0-9A-F-]{36})\"")))
      << defaults;
  EXPECT_EQ(commandOutput("secret-tool lookup service app.quillmere.player.spotify account " + account[1].str()),
            "refresh-1")
      << "the refresh token is in the keyring";

  stillPicture(*window, player);
  std::filesystem::create_directories(QUILLMERE_SCREENSHOTS);
  commandOutput(std::string("import -window ") + *window + " " + QUILLMERE_SCREENSHOTS + "/spotify-connected.png");

  kill(running.front(), SIGTERM);
  EXPECT_EQ(exitStatus(running.front()), 0);
}

TEST_F(SpotifyProgram, TheSpotifyViewBrowsesAndStartsPlaybackOnADevice) {
  const std::string account = "5D3A4B1C-0000-4000-8000-00000000A11C";
  storeSignIn(account, "stored-refresh");
  writeDefaults("\"quillmere-spotify-accounts-service\": \"" + fake.baseUrl() + "\", \"quillmere-spotify-web-api\": \"" +
                fake.baseUrl() + "\", \"SpotifyClientID\": \"0123456789abcdefABCDEF\", \"SpotifyCredentialAccount\": \"" +
                account + "\", ");
  fake.answerAlways("POST", "/api/token",
                    tokenAnswer("program-access", std::nullopt, 3600,
                                std::string("streaming user-read-playback-state user-modify-playback-state "
                                            "user-library-read playlist-read-private")));
  const std::string playlist = "37i9dQZF1DXcBWIGoYBM5M";
  fake.answerAlways(
      "GET", "/v1/me/playlists",
      FakeReply::json(200, {{"next", nullptr},
                            {"items",
                             {{{"id", playlist}, {"name", "Sunday Morning"}, {"type", "playlist"},
                               {"owner", {{"id", "me"}, {"display_name", "Robin"}}}},
                              {{"id", "4AbCdEfGhIjKlMnOpQrStU"}, {"name", "Workout"}, {"type", "playlist"},
                               {"owner", {{"id", "me"}, {"display_name", "Robin"}}}}}}}));
  fake.answerAlways("GET", "/v1/me/player/devices",
                    FakeReply::json(200, {{"devices",
                                           {{{"id", "tv-1"}, {"name", "Living room TV"}, {"type", "TV"},
                                             {"is_active", true}, {"volume_percent", 35}}}}}));
  const auto state = [](bool playing, const std::string& title) {
    return nlohmann::json{{"device", {{"id", "tv-1"}, {"name", "Living room TV"}, {"volume_percent", 35}}},
                          {"is_playing", playing}, {"progress_ms", 42000}, {"shuffle_state", false},
                          {"repeat_state", "off"},
                          {"item",
                           {{"id", "4uLU6hMCjMI75M1A2tKUQC"}, {"type", "track"}, {"name", title},
                            {"duration_ms", 213573}, {"artists", {{{"name", "Norah Jones"}}}},
                            {"album", {{"name", "Come Away with Me"}}}}}};
  };
  fake.answerAlways("GET", "/v1/me/player", FakeReply::json(200, state(false, "Don't Know Why")));
  fake.answerAlways("GET", "/v1/me/library/contains", FakeReply::json(200, nlohmann::json::array({false})));
  fake.answerAlways("PUT", "/v1/me/player/play", FakeReply::empty(204));

  start();
  std::optional<std::string> window;
  ASSERT_TRUE(waitFor([&] { return (window = shownWindow("^Quillmere$")).has_value(); }));
  ASSERT_TRUE(waitUntilPainted(*window));
  stillPicture(*window);

  // The Spotify view by its shortcut, once the page has the keyboard.
  clickAt(*window, 210, 692);
  keys(*window, "alt+s");
  ASSERT_TRUE(waitFor([&] { return fake.count("GET", "/v1/me/playlists") > 0; }, 30s));
  EXPECT_EQ(fake.requests("GET", "/v1/me/playlists").at(0).header("Authorization"), "Bearer program-access");
  EXPECT_EQ(fake.requests("POST", "/api/token").at(0).form().at("refresh_token"), "stored-refresh")
      << "the sign-in came back from the keyring";
  ASSERT_TRUE(waitFor([&] {
    return fake.count("GET", "/v1/me/player") > 0 && fake.count("GET", "/v1/me/player/devices") > 0;
  }, 30s));
  stillPicture(*window);

  // The first playlist's play button, at the end of its row: it plays on
  // the device that Spotify says is active.
  clickAt(*window, 398, 327);
  ASSERT_TRUE(waitFor([&] { return fake.count("PUT", "/v1/me/player/play") > 0; }, 30s))
      << commandOutput("import -window " + *window + " " + QUILLMERE_SCREENSHOTS + "/spotify-program-no-play.png");
  const auto play = fake.requests("PUT", "/v1/me/player/play").at(0);
  EXPECT_EQ(play.queryValue("device_id"), "tv-1");
  EXPECT_EQ(nlohmann::json::parse(play.body), (nlohmann::json{{"context_uri", "spotify:playlist:" + playlist}}));
  EXPECT_EQ(play.header("Authorization"), "Bearer program-access");

  fake.answerAlways("GET", "/v1/me/player", FakeReply::json(200, state(true, "Come Away with Me")));
  // Two more readings of the state: the first one's picture is on screen by the second.
  const std::size_t polls = fake.count("GET", "/v1/me/player");
  ASSERT_TRUE(waitFor([&] { return fake.count("GET", "/v1/me/player") > polls + 1; }, 30s));
  std::filesystem::create_directories(QUILLMERE_SCREENSHOTS);
  commandOutput(std::string("import -window ") + *window + " " + QUILLMERE_SCREENSHOTS + "/spotify-program-view.png");

  kill(running.front(), SIGTERM);
  EXPECT_EQ(exitStatus(running.front()), 0);
}

}  // namespace
}  // namespace quillmere::app
