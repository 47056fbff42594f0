// The radio view and the video overlay in the real delegate's player window,
// under Xvfb: a station from a local icecast2 plays with its titles; the
// overlay loads a local stand-in for the video service (the real one is not
// reachable here), is laid over the page's frame, follows it, pauses when
// hidden, and keeps to its navigation policy.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/PlayerWindow.hpp"
#include "app/QuillmereDelegate.hpp"
#include "extras/MediaBridges.hpp"
#include "extras/RadioNowPlaying.hpp"
#include "extras/YouTubeEmbed.hpp"
#include "platform/store/ApplicationFolders.hpp"
#include "platform/ui/ClippedOverlay.hpp"
#include "platform/web/WebView.hpp"
#include "support/RadioServers.hpp"
#include "support/TlsPageServer.hpp"
#include "support/WebTestHarness.hpp"

namespace quillmere::extras {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* videoID = "dQw4w9WgXcQ";

// The video service's player API as far as the overlay page uses it, talking
// to the stand-in embed page in the overlay's frame; it records every call.
constexpr const char* standInApi = R"JS(
(() => {
  const calls = window.standInCalls = [];
  class Player {
    constructor(id, options) {
      this.frame = document.getElementById(id);
      this.events = options.events || {};
      this.state = -1;
      this.muted = false;
      this.ready = false;
      window.addEventListener('message', (event) => {
        if (event.source !== this.frame.contentWindow) return;
        const message = event.data || {};
        if (message.type === 'loaded') this.send('hello');
        if (message.type === 'ready' && !this.ready) {
          this.ready = true;
          if (this.events.onReady) this.events.onReady({ target: this });
        }
        if (message.type === 'state') {
          this.state = message.state;
          if (this.events.onStateChange) this.events.onStateChange({ data: message.state });
        }
      });
      this.send('hello');
    }
    send(command) { if (this.frame.contentWindow) this.frame.contentWindow.postMessage({ command }, '*'); }
    playVideo() { calls.push('playVideo'); this.send('play'); }
    pauseVideo() { calls.push('pauseVideo'); this.send('pause'); }
    mute() { calls.push('mute'); this.muted = true; }
    unMute() { calls.push('unMute'); this.muted = false; }
    isMuted() { return this.muted; }
    getPlayerState() { return this.state; }
  }
  window.YT = { Player };
  if (window.onYouTubeIframeAPIReady) window.onYouTubeIframeAPIReady();
})();
)JS";

// The embed page: answers the player API, "autoplays", and is one big link.
constexpr const char* standInEmbed = R"HTML(<!doctype html>
<html><head><style>html,body{margin:0;height:100%;background:linear-gradient(135deg,#c0392b,#8e44ad);}
a{display:flex;align-items:center;justify-content:center;height:100%;color:#fff;font:bold 28px sans-serif;text-decoration:none}</style></head>
<body><a id="watch" href="https://www.youtube.com/watch?v=dQw4w9WgXcQ" target="_blank">&#9654; Stand-in video</a>
<script>
let greeted = false;
const tell = (message) => parent.postMessage(message, '*');
addEventListener('message', (event) => {
  const command = event.data && event.data.command;
  if (command === 'hello' && !greeted) { greeted = true; tell({ type: 'ready' }); tell({ type: 'state', state: 1 }); }
  if (command === 'play') tell({ type: 'state', state: 1 });
  if (command === 'pause') tell({ type: 'state', state: 2 });
});
tell({ type: 'loaded' });
</script></body></html>)HTML";

class MediaPage : public ::testing::Test {
 protected:
  void SetUp() override {
    quillmere::testing::initGtkOnce();
    for (const fs::path& left : {platform::applicationDataFolder(), platform::applicationConfigFolder()}) {
      fs::remove_all(left);
    }
    video.page("/iframe_api", standInApi, "text/javascript");
    video.page(std::string("/embed/") + videoID, standInEmbed);

    defaults = std::make_shared<platform::UserDefaults>(platform::applicationConfigFolder());
    defaults->setString("quillmere-update-site", "http://127.0.0.1:9/");
    setup.runtime = &runtime;
    setup.defaults = defaults;
    setup.pageFolder = [] { return fs::path(QUILLMERE_TEST_PLAYER_FOLDER); };
    setup.port = quillmere::testing::freeLoopbackPort();
    setup.runningVersion = "0.1.0";
    setup.quit = [] {};

    MediaBridgeServices services;
    services.main = platform::MainExecutor();
    services.runtime = &runtime;
    services.videoEmbedHost = video.url("/");
    services.videoSiteHost = video.url("/");
    services.openOutside = [this](const std::string& url) { openedOutside.push_back(url); };
    addMediaBridges(setup.bridges, std::move(services));
    // Keep the bridges the delegate makes, to look at them.
    auto makeRadio = setup.bridges.radioNowPlaying;
    setup.bridges.radioNowPlaying = [this, makeRadio](const std::string& origin) {
      auto made = makeRadio(origin);
      radio = std::dynamic_pointer_cast<RadioNowPlaying>(made);
      return made;
    };
    auto makeEmbed = setup.bridges.youtubeEmbed;
    setup.bridges.youtubeEmbed = [this, makeEmbed](const std::string& origin) {
      auto made = makeEmbed(origin);
      embed = std::dynamic_pointer_cast<YouTubeEmbed>(made);
      return made;
    };

    delegate = app::QuillmereDelegate::create(setup);
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(quillmere::testing::spinUntil([&] { return delegate->playerWindow() != nullptr; }, 20s));
    ASSERT_TRUE(pageBecomes("window.quillmerePlayer && document.readyState === 'complete'"));
    ASSERT_TRUE(radio && embed);
    ASSERT_TRUE(embed->networkSession()->trustCertificateForHost(video.certificatePem(), "127.0.0.1"));
  }
  void TearDown() override {
    if (delegate) delegate->applicationWillTerminate();
    delegate.reset();
    quillmere::testing::spinFor(200ms);
  }

  std::shared_ptr<platform::WebView> view() const { return delegate->playerWindow()->webView(); }
  quillmere::testing::Outcome<json> run(const std::string& body, platform::JavaScriptArguments arguments = {}) {
    return quillmere::testing::runOnMain<json>([&] { return view()->callFunction(body, arguments); });
  }
  quillmere::testing::Outcome<json> inOverlay(const std::string& body) {
    auto player = embed->player();
    if (!player) return {};
    return quillmere::testing::runOnMain<json>([&] { return player->callFunction(body, {}); });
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
  void addStation(const std::string& name, const std::string& url) {
    auto outcome = run(
        "document.getElementById('radio-add').click();"
        "document.getElementById('radio-name').value = name;"
        "document.getElementById('radio-url').value = url;"
        "document.getElementById('radio-save').click(); return true;",
        platform::JavaScriptArguments().set("name", name).set("url", url));
    ASSERT_TRUE(outcome.value) << outcome.error;
  }
  void playStation(const std::string& name) {
    auto outcome = run(
        "[...document.querySelectorAll('.radio-station')].find((row) => row.querySelector('.radio-name').textContent"
        " === name).querySelector('[data-action=play]').click(); return true;",
        platform::JavaScriptArguments().set("name", name));
    ASSERT_TRUE(outcome.value) << outcome.error;
  }
  // The overlay's clip in the page view's pixels, once it is laid out.
  platform::Rect shown() const { return embed->overlay() ? embed->overlay()->shownRect(*view()) : platform::Rect{}; }
  // The page frame's rectangle clipped to the views area, in page pixels.
  json expectedClip() {
    return page(
        "(() => { const f = document.getElementById('video-frame').getBoundingClientRect();"
        " const v = document.querySelector('.views').getBoundingClientRect();"
        " const l = Math.max(f.left, v.left), t = Math.max(f.top, v.top);"
        " const r = Math.min(f.right, v.right), b = Math.min(f.bottom, v.bottom);"
        " return [l, t, r - l, b - t, f.left, f.top, f.width, f.height]; })()");
  }
  void screenshot(const std::string& name) {
    run("await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return true;");
    quillmere::testing::spinFor(1500ms);
    const fs::path folder = fs::path(QUILLMERE_SCREENSHOTS);
    fs::create_directories(folder);
    EXPECT_EQ(std::system(("import -window root '" + (folder / name).string() + "'").c_str()), 0);
  }
  bool closeTo(const platform::Rect& rect, const json& expected, double zoom, std::size_t from = 0) {
    auto near = [&](int have, const json& want) { return std::abs(have - want.get<double>() * zoom) <= 2; };
    return near(rect.x, expected[from]) && near(rect.y, expected[from + 1]) && near(rect.width, expected[from + 2]) &&
           near(rect.height, expected[from + 3]);
  }

  platform::Runtime runtime{2, 2};
  quillmere::testing::TlsPageServer video;
  std::shared_ptr<platform::UserDefaults> defaults;
  app::QuillmereDelegate::Setup setup;
  std::shared_ptr<app::QuillmereDelegate> delegate;
  std::shared_ptr<RadioNowPlaying> radio;
  std::shared_ptr<YouTubeEmbed> embed;
  std::vector<std::string> openedOutside;
};

TEST_F(MediaPage, AStationFromIcecastPlaysWithItsTitlesAndANewStationOvertakesTheOld) {
  quillmere::testing::IcecastStation station;
  ASSERT_TRUE(station.waitUntilLive(30s));
  ASSERT_TRUE(station.setTitle("Nina - Morning"));
  // A second station that announces a new title in every block, so titles of
  // its watch are still on their way when the page switches.
  quillmere::testing::ScriptedRadioServer busy([](quillmere::testing::ScriptedRadioServer::Connection& connection,
                                                  const std::string&) {
    connection.write("ICY 200 OK\r\nicy-metaint: 32\r\n\r\n");
    for (int i = 0; i < 20000; ++i) {
      if (!connection.write(quillmere::testing::icyStream(32, {"Old " + std::to_string(i)}))) return;
    }
  });

  run("window.quillmerePlayer.showView('radio');"
      "window.titleLog = []; const hook = window.quillmereRadioTitle;"
      "window.quillmereRadioTitle = (id, title) => { window.titleLog.push([id, title]); return hook(id, title); };"
      "return true;");
  addStation("Busy FM", busy.url("/busy"));
  addStation("Local Icecast", station.streamUrl());
  ASSERT_TRUE(pageBecomes("document.querySelectorAll('.radio-station').length === 2"));
  ASSERT_TRUE(pageBecomes("JSON.parse(localStorage.getItem('quillmere-radio-stations')).stations.length === 2"));

  playStation("Busy FM");
  ASSERT_TRUE(pageBecomes("window.titleLog.length > 20")) << page("window.titleLog.length");
  const auto before = radio->revision();
  playStation("Local Icecast");
  ASSERT_TRUE(pageBecomes("document.getElementById('radio-now-title').textContent === 'Nina - Morning'", 30s))
      << page("document.getElementById('radio-now').innerText");
  EXPECT_EQ(radio->revision(), before + 1);
  ASSERT_TRUE(station.setTitle("Nina - Noon"));
  ASSERT_TRUE(pageBecomes("document.getElementById('now-title').textContent === 'Nina - Noon'", 30s));
  EXPECT_EQ(page("navigator.mediaSession.metadata && navigator.mediaSession.metadata.title"), "Nina - Noon");
  EXPECT_EQ(page("document.getElementById('now-sub').textContent"), "Local Icecast \xc2\xb7 Internet radio");
  EXPECT_TRUE(pageBecomes("window.quillmerePlayer.engine.playing && window.quillmerePlayer.engine.position > 0.5"));
  // icecast sends no CORS headers: the stream plays outside the graph, and
  // the view says the equalizer does not apply.
  EXPECT_EQ(page("window.quillmerePlayer.engine.path"), "direct");
  EXPECT_NE(page("document.getElementById('radio-sound-note').textContent").get<std::string>().find("no CORS"),
            std::string::npos);

  // Once the page's hook saw the new station, it never saw the old one again.
  quillmere::testing::spinFor(1500ms);
  const json log = page("window.titleLog");
  const std::int64_t busyId = page("window.quillmerePlayer.radio.directory.stations[0].id");
  bool switched = false;
  for (const auto& entry : log) {
    if (entry[0] != busyId) switched = true;
    if (switched) {
      EXPECT_NE(entry[0], busyId) << entry.dump();
    }
  }
  EXPECT_TRUE(switched);
  screenshot("radio-playing.png");

  // Stopping stops the watch too.
  run("document.getElementById('radio-stop').click(); return true;");
  EXPECT_TRUE(quillmere::testing::spinUntil([&] { return radio->revision() == before + 2; }));
  EXPECT_TRUE(pageBecomes("!window.quillmerePlayer.engine.playing"));
}

// A station whose server allows other sites to read it passes through the
// page's graph: the equalizer and the analyser hear it (not silence).
TEST_F(MediaPage, AStationServedWithCorsPlaysThroughTheEqualizer) {
  char pattern[] = "/tmp/qmp3-XXXXXX";
  const fs::path folder = mkdtemp(pattern);
  const fs::path tone = folder / "tone.mp3";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=660:duration=30 -b:a 64k '" +
                         tone.string() + "'").c_str()),
            0);
  std::ifstream file(tone, std::ios::binary);
  const platform::Bytes audio((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  quillmere::testing::ScriptedRadioServer open([&](quillmere::testing::ScriptedRadioServer::Connection& connection,
                                                   const std::string& head) {
    if (head.find("Icy-MetaData: 1") != std::string::npos) {
      connection.write("HTTP/1.0 200 OK\r\nicy-metaint: 4096\r\n\r\n");
      connection.write(quillmere::testing::icyStream(4096, {"Open Air"}));
    } else {
      connection.write("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nAccess-Control-Allow-Origin: *\r\n\r\n");
      connection.write(audio);
    }
    connection.waitForClientClose(60s);
  });
  run("window.quillmerePlayer.showView('radio'); return true;");
  addStation("Open FM", open.url("/open.mp3"));
  playStation("Open FM");
  ASSERT_TRUE(pageBecomes("window.quillmerePlayer.engine.playing && window.quillmerePlayer.engine.position > 0.5", 30s))
      << page("[window.quillmerePlayer.engine.path, window.quillmerePlayer.engine.error]");
  EXPECT_EQ(page("window.quillmerePlayer.engine.path"), "element");
  EXPECT_TRUE(pageBecomes("document.getElementById('radio-now-title').textContent === 'Open Air'"));
  EXPECT_EQ(page("document.getElementById('radio-sound-note').textContent"), "The equalizer applies to this station.");
  EXPECT_TRUE(pageBecomes("(() => { const a = window.quillmerePlayer.engine.analyser;"
                          " const d = new Uint8Array(a.frequencyBinCount); a.getByteFrequencyData(d);"
                          " return d.some((v) => v > 0); })()"))
      << "the graph hears only silence";
  run("document.getElementById('radio-stop').click(); return true;");
  EXPECT_TRUE(pageBecomes("!window.quillmerePlayer.engine.playing"));
  fs::remove_all(folder);
}

TEST_F(MediaPage, AStationThatCannotBePlayedSaysSo) {
  quillmere::testing::ScriptedRadioServer refusing([](quillmere::testing::ScriptedRadioServer::Connection& connection,
                                                      const std::string&) {
    connection.write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  });
  run("window.quillmerePlayer.showView('radio'); return true;");
  addStation("Gone FM", refusing.url("/gone"));
  playStation("Gone FM");
  EXPECT_TRUE(pageBecomes("document.getElementById('radio-error').textContent.startsWith('This station can’t be played')"))
      << page("document.getElementById('radio-error').textContent");
  addStation("", "http://x.example/");
  EXPECT_EQ(page("document.getElementById('radio-error').textContent"), "Give the station a name.");
}

TEST_F(MediaPage, TheVideoOverlayLiesOverItsFrameFollowsItAndPausesWhileHidden) {
  run("window.quillmerePlayer.showView('radio');"
      "window.videoEvents = []; addEventListener('quillmere-youtube-event', (e) => window.videoEvents.push(e.detail));"
      "document.getElementById('video-link').value = 'https://youtu.be/" + std::string(videoID) + "';"
      "document.querySelector('#video-form button').click(); return true;");
  ASSERT_TRUE(quillmere::testing::spinUntil([&] { return embed->player() != nullptr; }));
  ASSERT_TRUE(pageBecomes("window.videoEvents.some((e) => e.state === 1)", 30s))
      << page("window.videoEvents") << " overlay: "
      << inOverlay("return [location.href, typeof YT, typeof window.quillmereOverlay, document.querySelector('iframe') && document.querySelector('iframe').src, document.documentElement.outerHTML.length];").value.value_or("none").dump()
      << " requests: " << json(video.requests()).dump() << " hidden " << embed->overlay()->hidden();
  const std::string token = page("window.quillmerePlayer.radio.video.token");
  EXPECT_EQ(page("window.videoEvents[0].token"), token);
  EXPECT_EQ(embed->token(), token);
  EXPECT_TRUE(pageBecomes("document.getElementById('video-state').textContent === 'Playing'"));
  EXPECT_EQ(embed->player()->uri(), embed->referrer());

  // Laid over the frame, clipped to the views area.
  ASSERT_TRUE(quillmere::testing::spinUntil([&] { return !embed->overlay()->hidden() && shown().width > 0; }));
  json expected = expectedClip();
  EXPECT_TRUE(closeTo(shown(), expected, 1)) << shown().x << "," << shown().y << " " << shown().width << "x"
                                             << shown().height << " for " << expected.dump();
  screenshot("video-overlay.png");

  // Scrolled so that the frame is partly out of view: the clip shrinks, the
  // player keeps its size.
  run("const view = document.getElementById('view-radio'); view.style.paddingBottom = '600px';"
      "const f = document.getElementById('video-frame').getBoundingClientRect();"
      "const v = document.querySelector('.views').getBoundingClientRect();"
      "view.scrollTop += f.top - v.top + f.height * 0.3; return true;");
  ASSERT_TRUE(quillmere::testing::spinUntil([&] {
    expected = expectedClip();
    return expected[3].get<double>() < expected[7].get<double>() - 10 && closeTo(shown(), expected, 1);
  })) << expected.dump();
  EXPECT_TRUE(closeTo(embed->overlay()->contentRect(*view()), expected, 1, 4));
  // Exactly half out, and more: hidden.
  run("const view = document.getElementById('view-radio');"
      "const f = document.getElementById('video-frame').getBoundingClientRect();"
      "const v = document.querySelector('.views').getBoundingClientRect();"
      "view.scrollTop += f.height * 0.25; return true;");
  EXPECT_TRUE(quillmere::testing::spinUntil([&] { return embed->overlay()->hidden() && embed->suspended(); }));
  run("document.getElementById('view-radio').scrollTop = 0; return true;");
  EXPECT_TRUE(quillmere::testing::spinUntil([&] { return !embed->overlay()->hidden(); }));

  // Zoomed: page pixels times the zoom.
  quillmere::testing::runOnMain<bool>([&]() -> asio::awaitable<bool> {
    view()->setZoomLevel(1.25);
    co_return true;
  });
  run("document.getElementById('video-frame').scrollIntoView({ block: 'center' }); return true;");
  ASSERT_TRUE(quillmere::testing::spinUntil([&] {
    expected = expectedClip();
    return closeTo(shown(), expected, 1.25);
  })) << expected.dump() << " shown " << shown().x << "," << shown().y << " " << shown().width << "x" << shown().height;
  quillmere::testing::runOnMain<bool>([&]() -> asio::awaitable<bool> {
    view()->setZoomLevel(1);
    co_return true;
  });

  // Another view: hidden, muted and paused; back: sound and play again.
  inOverlay("window.standInCalls.length = 0; return true;");
  run("window.quillmerePlayer.showView('library'); return true;");
  ASSERT_TRUE(quillmere::testing::spinUntil([&] { return embed->overlay()->hidden() && embed->player()->muted(); }));
  EXPECT_TRUE(quillmere::testing::spinUntil([&] {
    auto calls = inOverlay("return window.standInCalls;");
    return calls.value && *calls.value == json::parse(R"(["mute","pauseVideo"])");
  })) << inOverlay("return window.standInCalls;").value.value_or("none").dump();
  EXPECT_TRUE(pageBecomes("window.videoEvents.at(-1).state === 2"));
  run("window.quillmerePlayer.showView('radio'); return true;");
  ASSERT_TRUE(quillmere::testing::spinUntil([&] { return !embed->overlay()->hidden() && !embed->player()->muted(); }));
  EXPECT_TRUE(pageBecomes("window.videoEvents.at(-1).state === 1"));
  EXPECT_EQ(inOverlay("return window.standInCalls;").value, json::parse(R"(["mute","pauseVideo","unMute","playVideo"])"));

  // Paused by the person first: hiding and showing leaves it paused.
  inOverlay("document.querySelector('iframe').contentWindow.postMessage({ command: 'pause' }, '*'); return true;");
  ASSERT_TRUE(pageBecomes("window.videoEvents.at(-1).state === 2"));
  inOverlay("window.standInCalls.length = 0; return true;");
  run("window.quillmerePlayer.showView('library'); return true;");
  ASSERT_TRUE(quillmere::testing::spinUntil([&] { return embed->suspended(); }));
  run("window.quillmerePlayer.showView('radio'); return true;");
  ASSERT_TRUE(quillmere::testing::spinUntil([&] { return !embed->suspended() && !embed->player()->muted(); }));
  const json unmutedOnly = json::parse(R"(["mute","pauseVideo","unMute"])");
  EXPECT_TRUE(quillmere::testing::spinUntil([&] { return inOverlay("return window.standInCalls;").value == unmutedOnly; }));
  quillmere::testing::spinFor(500ms);  // and no play follows
  EXPECT_EQ(inOverlay("return window.standInCalls;").value, unmutedOnly);

  // The overlay's page cannot be navigated elsewhere.
  inOverlay("location.href = 'https://elsewhere.invalid/'; return true;");
  quillmere::testing::spinFor(800ms);
  EXPECT_EQ(embed->player()->uri(), embed->referrer());
  EXPECT_TRUE(openedOutside.empty());

  // A new video replaces the old: its events come with its own token only.
  run("window.videoEvents = []; document.querySelector('#video-form button').click(); return true;");
  ASSERT_TRUE(pageBecomes("window.videoEvents.some((e) => e.state === 1)", 30s));
  const std::string second = page("window.quillmerePlayer.radio.video.token");
  EXPECT_NE(second, token);
  EXPECT_EQ(embed->token(), second);
  EXPECT_EQ(page("window.videoEvents.filter((e) => e.token !== window.quillmerePlayer.radio.video.token).length"), 0) << page("window.videoEvents");

  // A stale token changes nothing; closing clears, and later events are dropped.
  run("window.quillmereBridge.post('youtubeEmbed', { action: 'clear', token: crypto.randomUUID() }); return true;");
  // Loads with a token that is no UUID or an id that is no video id change nothing either.
  const json place = {{"visible", true}, {"rect", {0, 0, 100, 60}}, {"viewport", {0, 0, 400, 400}}};
  for (const auto& [badToken, badID] : std::vector<std::pair<std::string, std::string>>{
           {"not-a-uuid", "aaaaaaaaaaa"}, {"", "aaaaaaaaaa"}, {"", "aaaaaaaaaaaa"}, {"", "aaaaa+aaaaa"}}) {
    json load = place;
    load["action"] = "load";
    load["token"] = badToken.empty() ? "0B4A4A86-3D3B-4C52-9D1A-5A8D2F1C0E77" : badToken;
    load["id"] = badID;
    run("window.quillmereBridge.post('youtubeEmbed', JSON.parse(body)); return true;",
        platform::JavaScriptArguments().set("body", load.dump()));
  }
  quillmere::testing::spinFor(300ms);
  EXPECT_NE(embed->player(), nullptr);
  EXPECT_EQ(embed->token(), second);
  run("document.getElementById('video-close').click(); return true;");
  EXPECT_TRUE(quillmere::testing::spinUntil([&] { return embed->player() == nullptr && !embed->token(); }));
}

TEST_F(MediaPage, AnHttpsLinkClickedInTheOverlayOpensInTheBrowser) {
  auto player = delegate->playerWindow();
  if (!player->window().positionKnown()) GTEST_SKIP() << "no window positions on this display";
  run("window.quillmerePlayer.showView('radio');"
      "document.getElementById('video-link').value = '" + std::string(videoID) + "';"
      "document.querySelector('#video-form button').click(); return true;");
  ASSERT_TRUE(quillmere::testing::spinUntil([&] { return embed->overlay() && !embed->overlay()->hidden() && shown().width > 0; }, 30s))
      << expectedClip().dump() << " " << (embed->overlay() ? "overlay" : "none") << page("[document.getElementById('video-state').textContent, document.getElementById('video-link').value, String(window.quillmerePlayer.radio.video && window.quillmerePlayer.radio.video.id)]");
  ASSERT_TRUE(pageBecomes("document.getElementById('video-state').textContent === 'Playing'", 30s));
  const auto frame = player->window().frame();
  const auto clip = shown();
  const int x = frame.x + clip.x + clip.width / 2;
  const int y = frame.y + clip.y + clip.height / 2;
  ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1 &").c_str()), 0);
  EXPECT_TRUE(quillmere::testing::spinUntil([&] { return !openedOutside.empty(); }, 10s));
  ASSERT_EQ(openedOutside.size(), 1u);
  EXPECT_EQ(openedOutside[0], "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  EXPECT_EQ(embed->player()->uri(), embed->referrer());
}

}  // namespace
}  // namespace quillmere::extras
