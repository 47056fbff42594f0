// The Spotify part of Settings in the real delegate, server and page, with
// the Spotify bridge made by the test against the fake services: the person
// connects through the browser fallback and sees the account; a sign-in that
// cannot start says so beside the Connect button; and only the player
// window's own view is heard.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <thread>

#include "platform/ui/Window.hpp"
#include "spotify/SpotifyBridges.hpp"
#include "spotify/SpotifyRemote.hpp"
#include "support/PlayerPageTest.hpp"
#include "tests/support/FakeSecretStore.hpp"
#include "tests/support/FakeSpotifyService.hpp"

namespace quillmere::spotify {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeSecretStore;
using testing::FakeSpotifyService;
using testing::tokenAnswer;

class SpotifyPage : public quillmere::testing::PlayerPageTest {
 protected:
  void SetUp() override {
    PlayerPageTest::SetUp();
    defaults->setString(SpotifyServices::accountsKey, fake.baseUrl());
    defaults->setString(SpotifyServices::webApiKey, fake.baseUrl());
    SpotifyBridgeServices services;
    services.main = platform::MainExecutor();
    services.runtime = &runtime;
    services.defaults = defaults;
    services.secrets = secrets;
    // The person's browser, off the main thread: Spotify's page, then its
    // redirect to the program's own server.
    services.openBrowser = [this](const std::string& url) {
      browsers.emplace_back([url] {
        const auto back = testing::visit(url);
        if (back.location) testing::visit(*back.location);
      });
      return true;
    };
    services.handlesCallbackScheme = [] { return false; };
    addSpotifyBridge(setup.bridges, std::move(services));
  }
  void TearDown() override {
    PlayerPageTest::TearDown();
    for (auto& browser : browsers) browser.join();
  }

  // The player, with its Settings open.
  void launchSettings() {
    launch();
    ASSERT_TRUE(pageBecomes("window.quillmerePlayer && window.quillmerePlayer.spotify && "
                            "window.quillmerePlayer.spotify.loaded"));
    run("document.getElementById('skins-dialog').showModal(); return true;");
  }
  std::string text(const std::string& id) {
    return page("document.getElementById('" + id + "').textContent").get<std::string>();
  }
  // As a person fills in the setup and presses Connect.
  void connectWith(const std::string& client, bool browserFallback) {
    run("const field = document.getElementById('spotify-client-id');"
        "field.value = '" + client + "'; field.dispatchEvent(new Event('input'));"
        "const fallback = document.getElementById('spotify-browser-fallback');"
        "if (fallback.checked !== " + std::string(browserFallback ? "true" : "false") + ") fallback.click();"
        "document.getElementById('spotify-connect').click(); return true;");
  }

  FakeSpotifyService fake;
  std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
  std::vector<std::thread> browsers;
};

TEST_F(SpotifyPage, TheBrowserFallbackConnectsAndSettingsShowsTheAccount) {
  fake.answer("POST", "/api/token",
              tokenAnswer("access-1", std::string("refresh-1"), 3600, std::string("streaming user-library-read")));
  launchSettings();
  EXPECT_EQ(page("document.getElementById('spotify-setup').open"), true) << "no Client ID yet";
  EXPECT_EQ(text("spotify-status"), "Not connected");
  connectWith("0123456789abcdefABCDEF", true);
  ASSERT_TRUE(pageBecomes("document.getElementById('spotify-status').textContent === 'Connected'"))
      << text("spotify-status") << " / " << text("spotify-error");
  EXPECT_EQ(fake.requests("GET", "/authorize").at(0).queryValue("redirect_uri"),
            "http://127.0.0.1:" + std::to_string(port) + "/spotify/callback");
  EXPECT_EQ(page("[...document.querySelectorAll('#spotify-permissions li.granted')].map((e) => e.textContent)"),
            (json{"Play in Quillmere", "Read your library"}));
  EXPECT_EQ(page("document.getElementById('spotify-disconnect').hidden"), false);
  EXPECT_EQ(page("document.getElementById('spotify-error').hidden"), true);
  screenshot("spotify-settings-connected.png");

  run("document.getElementById('spotify-disconnect').click(); return true;");
  ASSERT_TRUE(pageBecomes("document.getElementById('spotify-status').textContent === 'Not connected'"));
  EXPECT_TRUE(secrets->items.empty());
}

TEST_F(SpotifyPage, ASignInThatCannotStartSaysSoBesideConnect) {
  launchSettings();
  connectWith("0123456789abcdefABCDEF", false);
  ASSERT_TRUE(pageBecomes("!document.getElementById('spotify-error').hidden"));
  EXPECT_EQ(text("spotify-error"), "Couldn\u2019t start secure Spotify sign-in.");
  EXPECT_EQ(text("spotify-status"), "Not connected");
  connectWith("short", true);
  ASSERT_TRUE(pageBecomes("document.getElementById('spotify-error').textContent.startsWith('Enter')"));
  EXPECT_EQ(text("spotify-error"), "Enter the Client ID from your Spotify Developer Dashboard.");
  screenshot("spotify-settings-failure.png");
}

TEST_F(SpotifyPage, OnlyTheViewOfThePlayerWindowIsHeard) {
  launchSettings();
  auto remote = SpotifyRemote::create("http://127.0.0.1:" + std::to_string(port) + "/", SpotifyRemote::Environment{});
  auto player = delegate->playerWindow()->webView();
  EXPECT_FALSE(remote->acceptsSender(*player)) << "no window yet";
  remote->setWindow(delegate->playerWindow()->sharedWindow());
  EXPECT_TRUE(remote->acceptsSender(*player));
  auto other = platform::WebView::create();
  auto otherWindow = platform::Window::create(nullptr, platform::Window::Options{});
  otherWindow->setContent(other);
  EXPECT_FALSE(remote->acceptsSender(*other));
  otherWindow->close();

  // From the page itself: an answer for every accepted message, a refusal
  // for one that is not all text.
  EXPECT_EQ(page("await window.quillmereBridge.post('spotifyRemote', {action: 'seek', position: 5000})"
                 ".then(() => 'answered', (error) => error.message)"),
            "Invalid Spotify request.");
  EXPECT_EQ(page("(await window.quillmereBridge.post('spotifyRemote', {action: 'Configuration'})).error"),
            "Unknown Spotify action.");
}

}  // namespace
}  // namespace quillmere::spotify
