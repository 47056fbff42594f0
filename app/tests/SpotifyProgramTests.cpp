// The real program connects a Spotify account from its Settings through the
// browser fallback: Spotify's services are the tests' loopback fakes (named
// by the host settings of the private defaults.json), the person's browser is
// a test opener that follows the authorize page's redirect (the desktop's
// handler of http and https in the private home), and a real gnome-keyring
// keeps the refresh token. The person's keys go through the X server.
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
using quillmere::testing::commandOutput;
using quillmere::testing::shownWindow;
using quillmere::testing::waitFor;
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

}  // namespace
}  // namespace quillmere::app
