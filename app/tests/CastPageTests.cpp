// The cast view in the real player window under Xvfb, with the real Cast
// bridge against the fake receiver (found by a discovery the test feeds): a
// library track playing here is cast, fetched by the receiver in byte ranges,
// paused, turned down and muted from the page; a file from the page follows in
// chunks; a link the receiver cannot reach gets its sentence where it was typed.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/PlayerWindow.hpp"
#include "app/QuillmereDelegate.hpp"
#include "cast-bridge/CastBridges.hpp"
#include "corvane/tests/support/FakeReceiver.hpp"
#include "library/bridge/LibraryBridges.hpp"
#include "platform/store/ApplicationFolders.hpp"
#include "platform/web/WebView.hpp"
#include "support/WebTestHarness.hpp"

namespace quillmere::cast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using corvane::testing::FakeReceiver;

class AnsweringChooser : public library::FolderChooser {
 public:
  asio::awaitable<std::optional<fs::path>> chooseFolder(std::string) override { co_return answer; }
  std::optional<fs::path> answer;
};

std::uint16_t freePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class CastPage : public ::testing::Test {
 protected:
  void SetUp() override {
    quillmere::testing::initGtkOnce();
    music = fs::path(std::getenv("HOME")) / "Cast Fixtures";
    for (const fs::path& left : {music, platform::applicationDataFolder(), platform::applicationConfigFolder()})
      fs::remove_all(left);
    fs::create_directories(music);
    track = music / "Morning.mp3";
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=30 "
                                "-metadata title='Morning' -metadata artist='Nina' -metadata album='Blue Album' '" +
                                track.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    defaults = std::make_shared<platform::UserDefaults>(platform::applicationConfigFolder());
    defaults->setString("quillmere-update-site", "http://127.0.0.1:9/");
    setup.runtime = &runtime;
    setup.defaults = defaults;
    setup.pageFolder = [] { return fs::path(QUILLMERE_TEST_PLAYER_FOLDER); };
    setup.port = freePort();
    setup.runningVersion = "0.1.0";
    setup.quit = [] {};
    library::LibraryBridgeServices libraryServices;
    libraryServices.main = platform::MainExecutor();
    libraryServices.runtime = &runtime;
    libraryServices.defaults = defaults;
    libraryServices.libraryDirectory = [] { return platform::applicationDataFolder(); };
    libraryServices.chooser = chooser;
    library::addLibraryBridges(setup.bridges, std::move(libraryServices));

    receiver.setMediaFetch(FakeReceiver::MediaFetch{});
    CastBridgeServices castServices;
    castServices.main = platform::MainExecutor();
    castServices.runtime = &runtime;
    castServices.discover = [this] {
      auto [stream, found] = corvane::CastDiscovery::Stream<corvane::CastDiscoveryEvent>::make();
      found.yield(corvane::CastDiscoveryEvent::devicesFound({receiver.device()}));
      return std::move(stream);
    };
    addCastBridge(setup.bridges, std::move(castServices));
  }
  void TearDown() override {
    if (delegate) delegate->applicationWillTerminate();
    delegate.reset();
    quillmere::testing::spinFor(200ms);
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
  void click(const std::string& selector) {
    auto outcome = run("document.querySelector(" + json(selector).dump() + ").click(); return true;");
    ASSERT_TRUE(outcome.value) << selector << ": " << outcome.error;
  }
  void screenshot(const std::string& name) {
    run("await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return true;");
    quillmere::testing::spinFor(1500ms);
    const fs::path folder = fs::path(QUILLMERE_SCREENSHOTS);
    fs::create_directories(folder);
    const std::string command = "import -window root '" + (folder / name).string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  fs::path music;
  fs::path track;
  std::shared_ptr<platform::UserDefaults> defaults;
  platform::Runtime runtime{2, 2};
  std::shared_ptr<AnsweringChooser> chooser = std::make_shared<AnsweringChooser>();
  FakeReceiver receiver;
  app::QuillmereDelegate::Setup setup;
  std::shared_ptr<app::QuillmereDelegate> delegate;
};

TEST_F(CastPage, TheCastViewCastsThePlayingTrackAFileAndReportsWhatItCannot) {
  delegate = app::QuillmereDelegate::create(setup);
  delegate->applicationDidFinishLaunching();
  ASSERT_TRUE(quillmere::testing::spinUntil([&] { return delegate->playerWindow() != nullptr; }, 20s));
  ASSERT_TRUE(pageBecomes("window.quillmerePlayer && document.readyState === 'complete'"));
  // The library drops actions while its first load runs.
  ASSERT_TRUE(pageBecomes("!document.getElementById('library-empty').hidden"));
  run("window.quillmerePlayer.engine.setGapless(false); return true;");
  chooser->answer = music;
  run("window.quillmereBridge.post('musicLibrary', {action: 'add'}); return true;");
  ASSERT_TRUE(pageBecomes("document.querySelectorAll('.track-row').length === 1"));
  run("document.querySelector('.track-row').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })); return true;");
  ASSERT_TRUE(pageBecomes("window.quillmerePlayer.engine.playing"));

  // The Cast tab lists the receiver; Connect.
  click(".tab[data-view='cast']");
  ASSERT_TRUE(pageBecomes("document.querySelectorAll('#cast-devices .cast-connect').length === 1"))
      << page("document.getElementById('view-cast').innerText");
  EXPECT_EQ(page("document.querySelector('#cast-devices .cast-device-name').textContent"), "Fake Receiver");
  screenshot("cast-receivers.png");
  // Shown, not only present: the view has its place in the window.
  EXPECT_TRUE(page("document.getElementById('cast-receivers').getBoundingClientRect().height > 80").get<bool>());
  click("#cast-devices .cast-connect");
  ASSERT_TRUE(pageBecomes("!document.getElementById('cast-receiver').hidden"));
  EXPECT_EQ(page("document.getElementById('cast-device-name').textContent"), "Fake Receiver");
  EXPECT_EQ(page("document.getElementById('cast-current-name').textContent"), "\u201cMorning\u201d");

  // Cast what plays here: the receiver fetches the library file itself.
  click("#cast-current");
  ASSERT_TRUE(pageBecomes("document.getElementById('cast-state').textContent === 'Playing'"))
      << page("document.getElementById('cast-sources-error').textContent");
  EXPECT_EQ(page("document.getElementById('cast-now-title').textContent"), "Morning");
  EXPECT_EQ(page("document.getElementById('cast-now-sub').textContent"), "Nina \u2014 Blue Album");
  EXPECT_FALSE(page("window.quillmerePlayer.engine.playing").get<bool>()) << "local playback pauses";
  const auto fetched = receiver.fetched();
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(std::string(fetched[0].body.begin(), fetched[0].body.end()), readAll(track));
  // The position moves on with the receiver's clock.
  const std::string before = page("document.getElementById('cast-position').textContent");
  quillmere::testing::spinFor(2200ms);
  EXPECT_NE(page("document.getElementById('cast-position').textContent").get<std::string>(), before);
  EXPECT_EQ(page("document.getElementById('cast-duration').textContent"), "0:30");

  // Controls.
  click("#cast-play");
  ASSERT_TRUE(pageBecomes("document.getElementById('cast-state').textContent === 'Paused'"));
  EXPECT_EQ(receiver.playerState(), "PAUSED");
  run("const v = document.getElementById('cast-volume'); v.value = '40'; v.dispatchEvent(new Event('change')); return true;");
  ASSERT_TRUE(quillmere::testing::spinUntil([&] { return receiver.receiverVolume() == 0.4; }, 10s));
  ASSERT_TRUE(pageBecomes("!window.quillmerePlayer.cast.controller.working"));
  click("#cast-mute");
  ASSERT_TRUE(quillmere::testing::spinUntil([&] { return receiver.receiverMuted(); }, 10s));
  ASSERT_TRUE(pageBecomes("document.getElementById('cast-mute').getAttribute('aria-pressed') === 'true'"));

  // A link the receiver cannot reach gets its sentence beside the link.
  run("document.getElementById('cast-link').value = 'http://localhost:8000/live.mp3';"
      "document.getElementById('cast-link-form').requestSubmit(); return true;");
  ASSERT_TRUE(pageBecomes("!document.getElementById('cast-sources-error').hidden"));
  EXPECT_EQ(page("document.getElementById('cast-sources-error').textContent"),
            "This link isn\u2019t accessible to Chromecast.");
  EXPECT_EQ(page("document.getElementById('cast-state').textContent"), "Couldn\u2019t play");
  EXPECT_TRUE(page("document.getElementById('cast-playback-error').hidden").get<bool>());
  screenshot("cast-link-refused.png");

  // A file from the page, in chunks.
  auto sent = run(
      "const bytes = new Uint8Array(1500000).map((_, i) => (i * 31) & 255);"
      "window.sentBytes = bytes;"
      "return await window.quillmerePlayer.cast.controller.castFile(new File([bytes], 'Dropped.wav'));");
  ASSERT_TRUE(sent.value) << sent.error;
  EXPECT_EQ(*sent.value, true) << page("document.getElementById('cast-sources-error').textContent");
  const auto both = receiver.fetched();
  ASSERT_EQ(both.size(), 2u);
  const auto& uploaded = both[1].body;
  EXPECT_EQ(uploaded.size(), 1500000u);
  bool exact = true;
  for (std::size_t i = 0; i < uploaded.size(); ++i) exact = exact && uploaded[i] == ((i * 31) & 255);
  EXPECT_TRUE(exact) << "the upload arrives byte-exact";
  ASSERT_TRUE(pageBecomes("document.getElementById('cast-now-title').textContent === 'Dropped'"));
  screenshot("cast-view.png");

  click("#cast-disconnect");
  ASSERT_TRUE(pageBecomes("!document.getElementById('cast-receivers').hidden"));
  EXPECT_FALSE(receiver.applicationRunning());
}

}  // namespace
}  // namespace quillmere::cast
