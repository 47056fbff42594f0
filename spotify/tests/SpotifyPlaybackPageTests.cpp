// The hidden playback page in a real web view under Xvfb, with a stand-in
// for Spotify's Web Playback script served over https on loopback (its own
// certificate, trusted for 127.0.0.1 in the page's private session only):
// "ready" with a device id after a token, the volume both ways, the events
// reaching the player page, what another page or frame may not do, and a
// script that cannot load.
#include <gtest/gtest.h>

#include "platform/ui/Window.hpp"
#include "platform/web/NetworkSession.hpp"
#include "platform/web/WebView.hpp"
#include "spotify/SpotifyLocalPlayback.hpp"
#include "spotify/SpotifyTexts.hpp"
#include "support/TlsPageServer.hpp"
#include "support/WebTestHarness.hpp"

namespace quillmere::spotify {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using quillmere::testing::runOnMain;
using quillmere::testing::spinFor;
using quillmere::testing::spinUntil;

// Stands in for Spotify's script: a player that asks for a token when it
// connects and, given "token-1", is ready as device "quillmere-device-1".
constexpr const char* fakeScript = R"JS(
(() => {
  class Player {
    constructor(options) {
      this.options = options;
      this.listeners = {};
      this.volume = 0.5;
      window.fakeSdk.player = this;
    }
    addListener(name, listener) { (this.listeners[name] = this.listeners[name] || []).push(listener); return true; }
    emit(name, value) { for (const listener of this.listeners[name] || []) listener(value); }
    connect() {
      return new Promise((resolve) => this.options.getOAuthToken((token) => {
        window.fakeSdk.token = token;
        resolve(true);
        if (token === 'token-1') this.emit('ready', { device_id: 'quillmere-device-1' });
      }));
    }
    disconnect() { window.fakeSdk.disconnected = true; }
    getVolume() { return Promise.resolve(this.volume); }
    setVolume(volume) { this.volume = volume; return Promise.resolve(); }
  }
  window.fakeSdk = { disconnected: false };
  window.Spotify = { Player };
  window.onSpotifyWebPlaybackSDKReady();
})();
)JS";

// A frame at another address: what it can and cannot reach, told to its parent.
constexpr const char* framePage = R"HTML(<!doctype html><script>
const findings = { webkit: typeof window.webkit };
const request = () => new CustomEvent('quillmere-bridge-request', {
  detail: JSON.stringify({ id: 'frame', name: 'quillmerePlayback', body: { event: 'ready', device: 'frame-device' } }),
  cancelable: true });
findings.ownWindowAccepted = !window.dispatchEvent(request());
try { parent.dispatchEvent(request()); findings.parent = 'reached'; } catch (error) { findings.parent = error.name; }
parent.postMessage(JSON.stringify(findings), '*');
</script>)HTML";

// The player page: it keeps every event of the hidden page.
constexpr const char* playerPage = R"HTML(<!doctype html><body><script>
window.events = [];
window.addEventListener('quillmere-spotify-player', (event) => window.events.push(event.detail));
</script></body>)HTML";

class PlaybackPage : public ::testing::Test {
 protected:
  void SetUp() override {
    quillmere::testing::initGtkOnce();
    sdk.page("/spotify-player.js", fakeScript, "text/javascript");
    sdk.page("/frame.html", framePage);
    window = platform::Window::create(nullptr, platform::Window::Options{"Player", {480, 320}, {200, 200}, 0.06, std::nullopt});
    parent = platform::WebView::create();
    window->setContent(parent);
    window->present();
    bool loaded = false;
    parent->setLoadFinished([&](bool) { loaded = true; });
    parent->loadHtml(playerPage, "http://127.0.0.1:9/");
    ASSERT_TRUE(spinUntil([&] { return loaded; }));
    parent->setLoadFinished(nullptr);
    playback = make(sdk.url("/"));
  }
  void TearDown() override {
    playback.reset();
    window->close();
    spinFor(100ms);
  }

  std::shared_ptr<SpotifyLocalPlayback> make(const std::string& script) {
    auto made = SpotifyLocalPlayback::create(platform::MainExecutor(), platform::Url::make(script));
    EXPECT_TRUE(made->networkSession()->trustCertificateForHost(sdk.certificatePem(), "127.0.0.1"));
    return made;
  }
  void start(SpotifyLocalPlayback& page) {
    page.start(window, parent, [this]() -> asio::awaitable<std::string> {
      ++tokensAsked;
      if (!token) throw std::runtime_error("No token.");
      co_return *token;
    });
  }
  json events() { return evaluate(*parent, "return window.events;"); }
  bool eventArrives(const std::string& name) {
    return spinUntil([&] {
      for (const auto& event : events())
        if (event.is_object() && event.value("event", "") == name) return true;
      return false;
    });
  }
  static json evaluate(platform::WebView& view, const std::string& body, platform::JavaScriptArguments arguments = {}) {
    auto outcome = runOnMain<json>([&] { return view.callFunction(body, arguments); });
    return outcome.value.value_or(json("failed: " + outcome.error));
  }
  // A message to "quillmerePlayback" from the hidden page's own top frame,
  // through the page half of the bridge contract that test pages carry.
  json post(const json& body) {
    const std::string page = quillmere::testing::pageBridgeFunction;
    const auto from = page.find("<script>") + 8;
    const std::string define = page.substr(from, page.find("</script>") - from);
    const std::string call = define + "\nreturn await window.bridgeCall('quillmerePlayback', JSON.parse(body))"
                                      ".catch((error) => 'error: ' + error.message);";
    auto outcome = runOnMain<json>(
        [&] { return playback->player()->callFunction(call, platform::JavaScriptArguments().set("body", body.dump())); });
    return outcome.value.value_or(json("failed: " + outcome.error));
  }
  bool ready() {
    return spinUntil([&] { return playback->deviceID() == std::optional<std::string>("quillmere-device-1"); });
  }

  quillmere::testing::TlsPageServer sdk;
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<platform::WebView> parent;
  std::shared_ptr<SpotifyLocalPlayback> playback;
  std::optional<std::string> token = std::string("token-1");
  int tokensAsked = 0;
};

TEST_F(PlaybackPage, ThePageIsReadyAsADeviceAfterATokenAndItsVolumeGoesBothWays) {
  start(*playback);
  ASSERT_TRUE(ready()) << events();
  EXPECT_EQ(tokensAsked, 1);
  auto player = playback->player();
  EXPECT_EQ(evaluate(*player, "return window.fakeSdk.token;"), "token-1");
  EXPECT_EQ(evaluate(*player, "return window.fakeSdk.player.options.name;"), "Quillmere");
  EXPECT_EQ(evaluate(*player, "return location.href;"), "https://app.quillmere.player/spotify-player");
  ASSERT_TRUE(eventArrives("ready"));
  EXPECT_EQ(events()[0], (json{{"event", "ready"}, {"device", "quillmere-device-1"}}));

  // Inside the window, out of sight: 1x1, so WebKit does not throttle it.
  EXPECT_TRUE(window->contains(*player));
  ASSERT_TRUE(spinUntil([&] { return player->width() == 1 && player->height() == 1; }));

  const auto volume = [&](const std::string& device) {
    auto outcome = runOnMain<std::optional<int>>([&] { return playback->volume(device); });
    return outcome.value.value_or(std::nullopt);
  };
  const auto setVolume = [&](int percent, const std::string& device) {
    auto outcome = runOnMain<bool>([&] { return playback->setVolume(percent, device); });
    return outcome.value;
  };
  EXPECT_EQ(volume("quillmere-device-1"), 50);
  EXPECT_EQ(setVolume(13, "quillmere-device-1"), std::optional<bool>(true));
  EXPECT_EQ(evaluate(*player, "return window.fakeSdk.player.volume;"), 0.13);
  EXPECT_EQ(volume("quillmere-device-1"), 13);
  evaluate(*player, "window.fakeSdk.player.volume = 0.125; return true;");
  EXPECT_EQ(volume("quillmere-device-1"), 13) << "halves away from zero";
  evaluate(*player, "window.fakeSdk.player.volume = 1.2; return true;");
  EXPECT_EQ(volume("quillmere-device-1"), std::nullopt);
  evaluate(*player, "window.fakeSdk.player.volume = 'loud'; return true;");
  EXPECT_EQ(volume("quillmere-device-1"), std::nullopt);
  EXPECT_EQ(volume("phone"), std::nullopt) << "another device's volume is Spotify's";
  EXPECT_EQ(setVolume(40, "phone"), std::optional<bool>(false));
  EXPECT_EQ(evaluate(*player, "return window.fakeSdk.player.volume;"), "loud");

  playback->stop();
  EXPECT_FALSE(playback->player());
  EXPECT_FALSE(playback->deviceID());
  EXPECT_FALSE(window->contains(*player));
  EXPECT_TRUE(spinUntil([&] { return evaluate(*player, "return window.fakeSdk.disconnected;") == true; }));
  EXPECT_EQ(volume("quillmere-device-1"), std::nullopt);
}

TEST_F(PlaybackPage, TheEventsOfThePageAreCheckedBeforeTheyCount) {
  start(*playback);
  ASSERT_TRUE(ready());
  ASSERT_TRUE(eventArrives("ready"));
  EXPECT_EQ(post({{"event", "ready"}, {"device", std::string(151, 'd')}}), true);
  EXPECT_EQ(post({{"event", "not_ready"}, {"device", "someone-else"}}), true);
  EXPECT_EQ(post({{"event", "unknown"}, {"device", "x"}}), true);
  EXPECT_EQ(post({{"event", 5}}), "error: Invalid playback request.");
  EXPECT_EQ(post({{"device", "x"}}), "error: Invalid playback request.");
  EXPECT_EQ(post(json::array({"ready"})), "error: Invalid playback request.");
  EXPECT_EQ(post({{"event", "token"}}), "token-1");
  ASSERT_TRUE(eventArrives("not_ready"));
  spinFor(200ms);
  EXPECT_EQ(events(), (json{{{"event", "ready"}, {"device", "quillmere-device-1"}},
                            {{"event", "not_ready"}, {"device", "someone-else"}}}))
      << "a device id too long is dropped, and an unknown event is not forwarded";
  EXPECT_EQ(playback->deviceID(), std::optional<std::string>("quillmere-device-1")) << "not this page's device";
  EXPECT_EQ(post({{"event", "not_ready"}, {"device", "quillmere-device-1"}}), true);
  EXPECT_TRUE(spinUntil([&] { return !playback->deviceID(); }));

  token.reset();
  EXPECT_EQ(post({{"event", "token"}}), "error: " + std::string(texts::playbackAuthorizationExpired));
}

TEST_F(PlaybackPage, AnotherPageOrFrameIsNeverHeardAndTheMainFrameStaysOnItsPage) {
  start(*playback);
  ASSERT_TRUE(ready());
  auto player = playback->player();

  // A frame from another address loads (the script's own host may frame
  // pages) but cannot reach the relay or the page.
  evaluate(*player,
           "window.frameFindings = null;"
           "window.addEventListener('message', (event) => { window.frameFindings = event.data; });"
           "const frame = document.createElement('iframe'); frame.src = url; document.body.append(frame); return true;",
           platform::JavaScriptArguments().set("url", sdk.url("/frame.html")));
  ASSERT_TRUE(spinUntil([&] { return evaluate(*player, "return window.frameFindings;").is_string(); }));
  EXPECT_EQ(json::parse(evaluate(*player, "return window.frameFindings;").get<std::string>()),
            (json{{"webkit", "undefined"}, {"ownWindowAccepted", false}, {"parent", "SecurityError"}}));
  spinFor(300ms);
  EXPECT_EQ(playback->deviceID(), std::optional<std::string>("quillmere-device-1"));
  EXPECT_EQ(events().size(), 1u);

  // A frame elsewhere is never asked for; the main frame anywhere but its
  // page never loads (a host that may serve frames is asked, but its answer
  // is refused once WebKit says which frame it is for).
  const std::string elsewhere = "https://localhost:" + sdk.url("/").substr(sdk.url("/").rfind(':') + 1) + "blocked";
  evaluate(*player,
           "const frame = document.createElement('iframe'); frame.src = url; document.body.append(frame); return true;",
           platform::JavaScriptArguments().set("url", elsewhere));
  evaluate(*player, "location.href = url; return true;", platform::JavaScriptArguments().set("url", sdk.url("/main.html")));
  spinFor(1500ms);
  EXPECT_EQ(player->uri(), SpotifyLocalPlayback::pageURL());
  for (const auto& request : sdk.requests()) EXPECT_EQ(request.find("blocked"), std::string::npos);
  EXPECT_TRUE(evaluate(*player, "return typeof window.quillmereGetVolume;") == "function") << "the page still runs";

  // The page itself under another address is not heard either.
  evaluate(*player, "history.pushState({}, '', '/elsewhere'); return true;");
  EXPECT_EQ(post({{"event", "not_ready"}, {"device", "quillmere-device-1"}}), "error: refused");
  spinFor(300ms);
  EXPECT_EQ(playback->deviceID(), std::optional<std::string>("quillmere-device-1"));
}

TEST_F(PlaybackPage, AScriptThatCannotLoadReportsAnInitializationErrorToThePlayerPage) {
  auto missing = make(sdk.url("/missing/"));
  start(*missing);
  ASSERT_TRUE(eventArrives("initialization_error")) << events();
  EXPECT_EQ(events()[0], (json{{"event", "initialization_error"}, {"device", ""}}));
  EXPECT_EQ(tokensAsked, 0);
  EXPECT_FALSE(missing->deviceID());
}

TEST_F(PlaybackPage, ATokenThatCannotBeHadEndsInAnAuthenticationError) {
  token.reset();
  start(*playback);
  ASSERT_TRUE(eventArrives("authentication_error")) << events();
  EXPECT_EQ(tokensAsked, 1);
  EXPECT_FALSE(playback->deviceID());
}

TEST_F(PlaybackPage, StartingAgainLeavesOnePageAndTheFirstDisconnected) {
  start(*playback);
  ASSERT_TRUE(ready());
  auto first = playback->player();
  auto session = playback->networkSession();
  start(*playback);
  auto second = playback->player();
  ASSERT_NE(first, second);
  EXPECT_FALSE(window->contains(*first));
  EXPECT_TRUE(window->contains(*second));
  EXPECT_FALSE(playback->deviceID()) << "until the new page is ready";
  EXPECT_TRUE(spinUntil([&] { return evaluate(*first, "return window.fakeSdk.disconnected;") == true; }));
  ASSERT_TRUE(ready());
  EXPECT_EQ(playback->networkSession(), session) << "one private session for the run";
  EXPECT_EQ(tokensAsked, 2);
}

}  // namespace
}  // namespace quillmere::spotify
