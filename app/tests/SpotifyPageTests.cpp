// The Spotify part of Settings and the Spotify view in the real delegate,
// server and page, with the Spotify bridge made by the test against the fake
// services: the person connects through the browser fallback and sees the
// account; a sign-in that cannot start says so beside the Connect button;
// only the player window's own view is heard; the view browses, plays on a
// chosen device, likes and adds to playlists; playing inside the program
// without a playback script that works says so; and a Spotify playlist
// becomes a playlist of the page's.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <thread>

#include "platform/ui/Window.hpp"
#include "platform/web/NetworkSession.hpp"
#include "spotify/SpotifyBridges.hpp"
#include "spotify/SpotifyLocalPlayback.hpp"
#include "spotify/SpotifyRemote.hpp"
#include "support/PlayerPageTest.hpp"
#include "support/TlsPageServer.hpp"
#include "tests/support/FakeSecretStore.hpp"
#include "tests/support/FakeSpotifyService.hpp"

namespace quillmere::spotify {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeReply;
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
    // Keep the bridge the delegate makes, to look at it.
    auto makeSpotify = setup.bridges.spotify;
    setup.bridges.spotify = [this, makeSpotify](const std::string& origin) {
      auto made = makeSpotify(origin);
      remote = std::dynamic_pointer_cast<SpotifyRemote>(made);
      return made;
    };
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

  // As an earlier run left a sign-in with every permission.
  void signedIn() {
    secrets->items[{SpotifyRemote::secretService(), "SAVED"}] = "refresh-0";
    defaults->setString("SpotifyClientID", "0123456789abcdefABCDEF");
    defaults->setString("SpotifyCredentialAccount", "SAVED");
    fake.answerAlways("POST", "/api/token",
                      tokenAnswer("access-1", std::nullopt, 3600,
                                  std::string("streaming user-read-playback-state user-modify-playback-state "
                                              "user-library-read user-library-modify playlist-modify-private")));
    fake.answerAlways("GET", "/v1/me/player", FakeReply::empty(204));
    fake.answerAlways("GET", "/v1/me/player/devices",
                      FakeReply::json(200, {{"devices",
                                             {{{"id", "kitchen-1"}, {"name", "Kitchen speaker"}, {"type", "Speaker"},
                                               {"is_active", false}, {"volume_percent", 30}}}}}));
    fake.answerAlways("GET", "/v1/me/library/contains", FakeReply::json(200, json::array({false, false, false})));
    fake.answerAlways("GET", "/v1/me/playlists", FakeReply::json(200, {{"next", nullptr}, {"items", json::array()}}));
  }
  // The player with its Spotify view shown.
  void launchSpotify() {
    launch();
    ASSERT_TRUE(pageBecomes("window.quillmerePlayer && window.quillmerePlayer.spotifyView"));
    run("document.querySelector('.tab[data-view=\"spotify\"]').click(); return true;");
  }
  void click(const std::string& selector) {
    run("document.querySelector(selector).click(); return true;", platform::JavaScriptArguments().set("selector", selector));
  }
  void choose(const std::string& select, const std::string& value) {
    run("const s = document.getElementById(id); s.value = value; s.dispatchEvent(new Event('change')); return true;",
        platform::JavaScriptArguments().set("id", select).set("value", value));
  }
  bool requested(const std::string& method, const std::string& path, std::size_t count = 1) {
    return quillmere::testing::spinUntil([&] { return fake.count(method, path) >= count; }, 20s);
  }

  FakeSpotifyService fake;
  std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
  std::vector<std::thread> browsers;
  std::shared_ptr<SpotifyRemote> remote;
};

const std::string playlistID = "37i9dQZF1DXcBWIGoYBM5M";
const std::string trackA = "4uLU6hMCjMI75M1A2tKUQC";
const std::string trackB = "7GhIk7Il098yCjg4BQjzvb";
const std::string albumID = "6N9PS4QXF1D0OWPk0Sxtb4";

json trackItem(const std::string& id, const std::string& name, const std::string& artist, const std::string& album) {
  return {{"item",
           {{"id", id}, {"name", name}, {"type", "track"}, {"duration_ms", 213573}, {"is_local", false},
            {"artists", {{{"id", "0gxyHStUsqpMadRV0Di1Qt"}, {"name", artist}}}},
            {"album", {{"id", albumID}, {"name", album}}}}}};
}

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

TEST_F(SpotifyPage, TheViewBrowsesAndPlaysOnTheChosenDevice) {
  signedIn();
  fake.answerAlways("GET", "/v1/me/playlists",
                    FakeReply::json(200, {{"next", nullptr},
                                          {"items",
                                           {{{"id", playlistID}, {"name", "Road Trip"}, {"type", "playlist"},
                                             {"owner", {{"id", "me"}, {"display_name", "Robin"}}}}}}}));
  fake.answerAlways("GET", "/v1/playlists/" + playlistID + "/items",
                    FakeReply::json(200, {{"next", nullptr},
                                          {"items",
                                           {trackItem(trackA, "Never Gonna Give You Up", "Rick Astley", "Whenever You Need Somebody"),
                                            trackItem(trackB, "Take On Me", "a-ha", "Hunting High and Low")}}}));
  fake.answerAlways("PUT", "/v1/me/player/play", FakeReply::empty(204));
  launchSpotify();
  ASSERT_TRUE(pageBecomes("document.querySelectorAll('#spotify-list .spotify-row').length === 1"))
      << page("document.getElementById('spotify-notice').textContent");
  EXPECT_EQ(page("document.querySelector('#spotify-list .spotify-row-sub').textContent"), "Playlist \u00b7 Robin");
  ASSERT_TRUE(pageBecomes("[...document.getElementById('spotify-device').options].some((o) => o.value === 'kitchen-1')"));

  // The person picks the speaker and plays the playlist there.
  choose("spotify-device", "kitchen-1");
  click("#spotify-list .spotify-row button[aria-label='Play']");
  ASSERT_TRUE(requested("PUT", "/v1/me/player/play"));
  const auto play = fake.requests("PUT", "/v1/me/player/play").at(0);
  EXPECT_EQ(play.queryValue("device_id"), "kitchen-1");
  EXPECT_EQ(json::parse(play.body), (json{{"context_uri", "spotify:playlist:" + playlistID}}));

  const json playing{{"device", {{"id", "kitchen-1"}, {"name", "Kitchen speaker"}, {"volume_percent", 30}}},
                     {"is_playing", true}, {"progress_ms", 61000}, {"shuffle_state", false}, {"repeat_state", "off"},
                     {"item",
                      {{"id", trackA}, {"type", "track"}, {"name", "Never Gonna Give You Up"}, {"duration_ms", 213573},
                       {"artists", {{{"name", "Rick Astley"}}}}, {"album", {{"name", "Whenever You Need Somebody"}}}}}};
  fake.answerAlways("GET", "/v1/me/player", FakeReply::json(200, playing));
  ASSERT_TRUE(pageBecomes("document.getElementById('spotify-now-title').textContent === 'Never Gonna Give You Up'", 30s));
  EXPECT_EQ(page("document.getElementById('spotify-now-sub').textContent"), "Rick Astley \u00b7 on Kitchen speaker");
  EXPECT_EQ(page("document.getElementById('spotify-toggle').getAttribute('aria-pressed')"), "true");

  // Into the playlist: a song plays from its place in it; the pause goes to the device that plays.
  click("#spotify-list .spotify-row");
  ASSERT_TRUE(pageBecomes("document.querySelectorAll('#spotify-list .spotify-track').length === 2"));
  EXPECT_EQ(page("document.getElementById('spotify-title').textContent"), "Road Trip");
  EXPECT_EQ(page("document.querySelector('#spotify-list .spotify-track').classList.contains('current')"), true);
  click("#spotify-list .spotify-track:nth-child(2) button[aria-label='Play']");
  ASSERT_TRUE(requested("PUT", "/v1/me/player/play", 2));
  EXPECT_EQ(json::parse(fake.requests("PUT", "/v1/me/player/play").at(1).body),
            (json{{"context_uri", "spotify:playlist:" + playlistID}, {"offset", {{"position", 1}}}}));
  fake.answerAlways("PUT", "/v1/me/player/pause", FakeReply::empty(204));
  click("#spotify-toggle");
  ASSERT_TRUE(requested("PUT", "/v1/me/player/pause"));
  EXPECT_EQ(fake.requests("PUT", "/v1/me/player/pause").at(0).queryValue("device_id"), "kitchen-1");
  screenshot("spotify-view.png");

  // Liking a song, and a playlist Spotify will not let the person change, said where it was asked.
  fake.answerAlways("PUT", "/v1/me/library", FakeReply::empty(200));
  click("#spotify-list .spotify-track:nth-child(2) .spotify-heart");
  ASSERT_TRUE(requested("PUT", "/v1/me/library"));
  EXPECT_EQ(fake.requests("PUT", "/v1/me/library").at(0).queryValue("uris"), "spotify:track:" + trackB);
  ASSERT_TRUE(pageBecomes("document.querySelector('#spotify-list .spotify-track:nth-child(2) .spotify-heart')"
                          ".getAttribute('aria-pressed') === 'true'"));
  fake.answerAlways("GET", "/v1/me", FakeReply::json(200, {{"id", "me"}}));
  fake.answer("GET", "/v1/me/playlists",
              FakeReply::json(200, {{"next", nullptr},
                                    {"items",
                                     {{{"id", playlistID}, {"name", "Road Trip"}, {"owner", {{"id", "me"}}},
                                       {"collaborative", false}}}}}));
  fake.answer("POST", "/v1/playlists/" + playlistID + "/items", FakeReply::json(403, json::object()));
  click("#spotify-list .spotify-track:nth-child(2) button[aria-label='Add to a Spotify playlist']");
  ASSERT_TRUE(pageBecomes("!document.getElementById('spotify-playlist-menu').hidden"));
  EXPECT_EQ(page("[...document.querySelectorAll('#spotify-playlist-menu button')].map((b) => b.textContent)"),
            (json{"New playlist\u2026", "Road Trip"}));
  click("#spotify-playlist-menu button:nth-child(2)");
  ASSERT_TRUE(pageBecomes("document.querySelector('#spotify-list .spotify-track:nth-child(2) .spotify-row-note')"));
  EXPECT_EQ(page("document.querySelector('#spotify-list .spotify-track:nth-child(2) .spotify-row-note').textContent"),
            std::string(texts::additionDenied));

  click("#spotify-back");
  ASSERT_TRUE(pageBecomes("document.querySelectorAll('#spotify-list .spotify-playlist').length === 1"));

  // A search for an artist, then the artist's singles.
  const std::string artistID = "0gxyHStUsqpMadRV0Di1Qt";
  fake.answerAlways("GET", "/v1/search",
                    FakeReply::json(200, {{"artists",
                                           {{"next", nullptr},
                                            {"items", {{{"id", artistID}, {"name", "Rick Astley"}, {"type", "artist"}}}}}}}));
  fake.answerAlways("GET", "/v1/artists/" + artistID + "/albums",
                    FakeReply::json(200, {{"next", nullptr}, {"items", json::array()}}));
  run("document.getElementById('spotify-search').value = 'rick astley';"
      "document.getElementById('spotify-search-type').value = 'artist';"
      "document.getElementById('spotify-search-form').requestSubmit(); return true;");
  ASSERT_TRUE(pageBecomes("document.querySelectorAll('#spotify-list .spotify-artist').length === 1"));
  EXPECT_EQ(fake.requests("GET", "/v1/search").back().queryValue("q"), "rick astley");
  click("#spotify-list .spotify-artist");
  ASSERT_TRUE(requested("GET", "/v1/artists/" + artistID + "/albums"));
  EXPECT_EQ(fake.requests("GET", "/v1/artists/" + artistID + "/albums").back().queryValue("include_groups"), "album");
  choose("spotify-artist-group", "single");
  ASSERT_TRUE(requested("GET", "/v1/artists/" + artistID + "/albums", 2));
  EXPECT_EQ(fake.requests("GET", "/v1/artists/" + artistID + "/albums").back().queryValue("include_groups"), "single");
  EXPECT_EQ(page("document.getElementById('spotify-title').textContent"), "Rick Astley");
}

TEST_F(SpotifyPage, PlayingInQuillmereWithoutAWorkingPlaybackScriptSaysSoAndNeverHangs) {
  // The playback script's host answers, but has no script: as where
  // Spotify's script cannot run (no Widevine), the page reports an
  // initialization error.
  quillmere::testing::TlsPageServer script;
  defaults->setString(SpotifyServices::playbackScriptKey, script.url("/missing/"));
  signedIn();
  launchSpotify();
  ASSERT_TRUE(remote);
  auto playback = std::dynamic_pointer_cast<SpotifyLocalPlayback>(remote->localPlayback());
  ASSERT_TRUE(playback);
  ASSERT_TRUE(playback->networkSession()->trustCertificateForHost(script.certificatePem(), "127.0.0.1"));
  ASSERT_TRUE(pageBecomes("[...document.getElementById('spotify-device').options].some((o) => o.value === 'quillmere-local')"));
  choose("spotify-device", "quillmere-local");
  ASSERT_TRUE(pageBecomes("document.getElementById('spotify-device-note').textContent.includes('Widevine')", 30s))
      << page("document.getElementById('spotify-device-note').textContent");
  EXPECT_EQ(page("document.getElementById('spotify-device-note').classList.contains('notice-error')"), true);
  EXPECT_TRUE(quillmere::testing::spinUntil([&] { return !playback->player(); }, 20s)) << "the page was stopped";
  EXPECT_EQ(remote->localPlaybackRevision(), 2) << "started, then stopped";
  EXPECT_NE(page("document.getElementById('spotify-device').value"), "quillmere-local");
  bool fetched = false;
  for (const auto& request : script.requests()) fetched = fetched || request == "/missing/spotify-player.js";
  EXPECT_TRUE(fetched);
  screenshot("spotify-local-playback-failure.png");
}

TEST_F(SpotifyPage, PlayingInQuillmereWithAPlaybackScriptMakesItTheDevice) {
  quillmere::testing::TlsPageServer script;
  script.page("/spotify-player.js", R"JS(
    window.Spotify = { Player: class {
      constructor(options) { this.options = options; this.ready = () => {}; this.level = 0.6; window.stand = this; }
      addListener(name, listener) { if (name === 'ready') this.ready = listener; return true; }
      connect() { this.options.getOAuthToken((token) => { if (token) this.ready({ device_id: 'qm-device' }); }); return Promise.resolve(true); }
      disconnect() {}
      getVolume() { return Promise.resolve(this.level); }
      setVolume(level) { this.level = level; return Promise.resolve(); }
    } };
    window.onSpotifyWebPlaybackSDKReady();
  )JS", "text/javascript");
  defaults->setString(SpotifyServices::playbackScriptKey, script.url("/"));
  signedIn();
  launchSpotify();
  auto playback = std::dynamic_pointer_cast<SpotifyLocalPlayback>(remote->localPlayback());
  ASSERT_TRUE(playback->networkSession()->trustCertificateForHost(script.certificatePem(), "127.0.0.1"));
  fake.answerAlways("GET", "/v1/me/player/devices",
                    FakeReply::json(200, {{"devices", {{{"id", "qm-device"}, {"name", "Quillmere"}, {"type", "Computer"}}}}}));
  ASSERT_TRUE(pageBecomes("[...document.getElementById('spotify-device').options].some((o) => o.value === 'quillmere-local')"));
  choose("spotify-device", "quillmere-local");
  ASSERT_TRUE(pageBecomes("document.getElementById('spotify-device').value === 'qm-device'", 30s))
      << page("document.getElementById('spotify-device-note').textContent");
  EXPECT_EQ(playback->deviceID(), std::optional<std::string>("qm-device"));
  EXPECT_EQ(page("document.getElementById('spotify-device-note').textContent"),
            "Quillmere is ready to play Spotify on this computer.");

  // Its volume is the page player's own: no Web API request.
  fake.answerAlways("GET", "/v1/me/player",
                    FakeReply::json(200, {{"device", {{"id", "qm-device"}, {"name", "Quillmere"}, {"volume_percent", 100}}},
                                          {"is_playing", false}, {"item", nullptr}}));
  ASSERT_TRUE(pageBecomes("document.getElementById('spotify-volume').value === '60'", 30s));
  choose("spotify-volume", "25");
  ASSERT_TRUE(quillmere::testing::spinUntil([&] {
    auto level = quillmere::testing::runOnMain<json>([&] { return playback->player()->callFunction("return window.stand.level;", {}); });
    return level.value && *level.value == 0.25;
  }, 20s));
  EXPECT_EQ(fake.count("PUT", "/v1/me/player/volume"), 0u);
}

TEST_F(SpotifyPage, OfTwoStartsInQuickSuccessionTheLaterOneStartsThePage) {
  // The access token is renewed first: both starts wait on that one renewal.
  quillmere::testing::TlsPageServer script;
  defaults->setString(SpotifyServices::playbackScriptKey, script.url("/"));
  signedIn();
  fake.hold("POST", "/api/token");
  launch();
  ASSERT_TRUE(pageBecomes("window.quillmerePlayer && window.quillmerePlayer.spotify"));
  run("window.starts = [1, 2].map(() => window.quillmereBridge.post('spotifyRemote', { action: 'localStart' })"
      "  .then((reply) => reply.error || reply.value)); return true;");
  ASSERT_TRUE(requested("POST", "/api/token"));
  ASSERT_TRUE(quillmere::testing::spinUntil([&] { return remote->localPlaybackRevision() == 2; })) << "both started";
  fake.release("POST", "/api/token");
  EXPECT_EQ(page("await Promise.all(window.starts)"), (json{std::string(texts::playbackStopped), true}));
  auto playback = std::dynamic_pointer_cast<SpotifyLocalPlayback>(remote->localPlayback());
  ASSERT_TRUE(playback->player()) << "the second start made the page";
  EXPECT_TRUE(delegate->playerWindow()->sharedWindow()->contains(*playback->player()));
  EXPECT_EQ(remote->localPlaybackRevision(), 2);
}

TEST_F(SpotifyPage, ASpotifyPlaylistBecomesAPlaylistOfTheLibrarysSongs) {
  signedIn();
  fake.answerAlways("GET", "/v1/me/playlists", FakeReply::json(200, {{"next", nullptr}, {"items", json::array()}}));
  fake.answerAlways("GET", "/v1/me", FakeReply::json(200, {{"id", "me"}}));
  fake.answerAlways("GET", "/v1/playlists/" + playlistID,
                    FakeReply::json(200, {{"name", "Eighties"}, {"owner", {{"id", "me"}}}}));
  fake.answerAlways("GET", "/v1/playlists/" + playlistID + "/items",
                    FakeReply::json(200, {{"next", nullptr},
                                          {"items",
                                           {trackItem(trackA, "Never Gonna Give You Up", "Rick Astley", "Whenever You Need Somebody"),
                                            trackItem(trackB, "Take On Me", "a-ha", "Hunting High and Low"),
                                            trackItem(albumID, "Not In The Library", "Nobody", "Nothing")}}}));
  launchSpotify();
  run("window.quillmereLibrary.update({ tracks: ["
      "{ id: 'l1', url: '/media/track/1.mp3', title: 'Take On Me', artist: 'a-ha', album: 'Hunting High and Low' },"
      "{ id: 'l2', url: '/media/track/2.mp3', title: 'Never Gonna Give You Up', artist: 'Rick Astley', album: 'Whenever You Need Somebody' },"
      "{ id: 'l3', url: '/media/track/3.mp3', title: 'Something Else', artist: 'Rick Astley', album: 'X' }] }); return true;");
  ASSERT_TRUE(pageBecomes("!document.getElementById('spotify-browser').hidden"));
  run("document.getElementById('spotify-import-link').value = link;"
      "document.getElementById('spotify-import').click(); return true;",
      platform::JavaScriptArguments().set("link", "https://open.spotify.com/playlist/" + playlistID + "?si=x"));
  ASSERT_TRUE(pageBecomes("document.getElementById('spotify-import-note').textContent.startsWith('Imported')"))
      << page("document.getElementById('spotify-import-note').textContent");
  EXPECT_EQ(page("document.getElementById('spotify-import-note').textContent"),
            "Imported \u201cEighties\u201d: 2 songs; 1 not in your library.");
  const json stored = json::parse(page("localStorage.getItem('quillmere-playlists')").get<std::string>());
  ASSERT_EQ(stored["lists"].size(), 1u);
  EXPECT_EQ(stored["lists"][0]["name"], "Eighties");
  EXPECT_EQ(stored["lists"][0]["tracks"][0]["libraryId"], "l2");
  EXPECT_EQ(stored["lists"][0]["tracks"][1]["libraryId"], "l1");

  run("document.getElementById('spotify-import-link').value = 'https://open.spotify.com/album/x';"
      "document.getElementById('spotify-import').click(); return true;");
  ASSERT_TRUE(pageBecomes("document.getElementById('spotify-import-note').textContent === 'Enter a Spotify playlist link.'"));
}

}  // namespace
}  // namespace quillmere::spotify
