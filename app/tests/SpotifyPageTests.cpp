// The Spotify part of Settings in the real delegate, server and page, with
// the Spotify bridge made by the test against the fake services: the person
// connects through the browser fallback and sees the account; a sign-in that
// cannot start says so beside the Connect button; and only the player
// window's own view is heard.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/PlayerWindow.hpp"
#include "app/QuillmereDelegate.hpp"
#include "platform/store/ApplicationFolders.hpp"
#include "platform/ui/Window.hpp"
#include "platform/web/WebView.hpp"
#include "spotify/SpotifyBridges.hpp"
#include "spotify/SpotifyRemote.hpp"
#include "support/WebTestHarness.hpp"
#include "tests/support/FakeSecretStore.hpp"
#include "tests/support/FakeSpotifyService.hpp"

namespace quillmere::spotify {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeSecretStore;
using testing::FakeSpotifyService;
using testing::tokenAnswer;

std::uint16_t freePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

class SpotifyPage : public ::testing::Test {
 protected:
  void SetUp() override {
    quillmere::testing::initGtkOnce();
    for (const fs::path& left : {platform::applicationDataFolder(), platform::applicationConfigFolder()}) {
      fs::remove_all(left);
    }
    defaults = std::make_shared<platform::UserDefaults>(platform::applicationConfigFolder());
    defaults->setString("quillmere-update-site", "http://127.0.0.1:9/");
    defaults->setString(SpotifyServices::accountsKey, fake.baseUrl());
    defaults->setString(SpotifyServices::webApiKey, fake.baseUrl());
    port = freePort();

    setup.runtime = &runtime;
    setup.defaults = defaults;
    setup.pageFolder = [] { return fs::path(QUILLMERE_TEST_PLAYER_FOLDER); };
    setup.port = port;
    setup.runningVersion = "0.1.0";
    setup.quit = [] {};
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
    if (delegate) delegate->applicationWillTerminate();
    delegate.reset();
    quillmere::testing::spinFor(200ms);
    for (auto& browser : browsers) browser.join();
  }

  void launch() {
    delegate = app::QuillmereDelegate::create(setup);
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(quillmere::testing::spinUntil([&] { return delegate->playerWindow() != nullptr; }, 20s));
    ASSERT_TRUE(pageBecomes("window.quillmerePlayer && window.quillmerePlayer.spotify && "
                            "window.quillmerePlayer.spotify.loaded"));
    run("document.getElementById('skins-dialog').showModal(); return true;");
  }
  std::shared_ptr<platform::WebView> view() const { return delegate->playerWindow()->webView(); }
  quillmere::testing::Outcome<json> run(const std::string& body) {
    return quillmere::testing::runOnMain<json>([&] { return view()->callFunction(body, {}); });
  }
  bool pageBecomes(const std::string& expression, std::chrono::milliseconds limit = 20s) {
    return quillmere::testing::spinUntil(
        [&] {
          auto outcome = run("return Boolean(" + expression + ");");
          return outcome.value && *outcome.value == true;
        },
        limit);
  }
  json page(const std::string& expression) { return run("return " + expression + ";").value.value_or(json("error")); }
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
  void screenshot(const std::string& name) {
    run("await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return true;");
    quillmere::testing::spinFor(1000ms);
    fs::create_directories(QUILLMERE_SCREENSHOTS);
    EXPECT_EQ(std::system(("import -window root '" + (fs::path(QUILLMERE_SCREENSHOTS) / name).string() + "'").c_str()), 0);
  }

  FakeSpotifyService fake;
  std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
  std::shared_ptr<platform::UserDefaults> defaults;
  platform::Runtime runtime{2, 2};
  std::uint16_t port = 0;
  std::vector<std::thread> browsers;
  app::QuillmereDelegate::Setup setup;
  std::shared_ptr<app::QuillmereDelegate> delegate;
};

TEST_F(SpotifyPage, TheBrowserFallbackConnectsAndSettingsShowsTheAccount) {
  fake.answer("POST", "/api/token",
              tokenAnswer("access-1", std::string("refresh-1"), 3600, std::string("streaming user-library-read")));
  launch();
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
  launch();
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
  launch();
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
