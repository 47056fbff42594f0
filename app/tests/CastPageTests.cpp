// The cast view in the real player window under Xvfb, with the real Cast
// bridge against the fake receiver (found by a discovery the test feeds): a
// library track playing here is cast, fetched by the receiver in byte ranges,
// paused, turned down and muted from the page; a file from the page follows in
// chunks; a link the receiver cannot reach gets its sentence where it was typed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cast-bridge/CastBridges.hpp"
#include "corvane/tests/support/FakeReceiver.hpp"
#include "library/bridge/LibraryBridges.hpp"
#include "support/PlayerPageTest.hpp"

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

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class CastPage : public quillmere::testing::PlayerPageTest {
 protected:
  void SetUp() override {
    PlayerPageTest::SetUp();
    music = fs::path(std::getenv("HOME")) / "Cast Fixtures";
    fs::remove_all(music);
    fs::create_directories(music);
    track = music / "Morning.mp3";
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=30 "
                                "-metadata title='Morning' -metadata artist='Nina' -metadata album='Blue Album' '" +
                                track.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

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

  void click(const std::string& selector) {
    auto outcome = run("document.querySelector(" + json(selector).dump() + ").click(); return true;");
    ASSERT_TRUE(outcome.value) << selector << ": " << outcome.error;
  }

  fs::path music;
  fs::path track;
  std::shared_ptr<AnsweringChooser> chooser = std::make_shared<AnsweringChooser>();
  FakeReceiver receiver;
};

TEST_F(CastPage, TheCastViewCastsThePlayingTrackAFileAndReportsWhatItCannot) {
  launch();
  ASSERT_TRUE(pageBecomes("window.quillmerePlayer && document.readyState === 'complete'"));
  // The library drops actions while its first load runs.
  ASSERT_TRUE(pageBecomes("!document.getElementById('library-empty').hidden"));
  run("window.quillmerePlayer.engine.setGapless(false); return true;");
  chooser->answer = music;
  run("window.quillmereBridge.post('musicLibrary', {action: 'add'}); return true;");
  ASSERT_TRUE(pageBecomes("document.querySelectorAll('.track-row').length === 1"));
  run("document.querySelector('.track-row').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })); return true;");
  ASSERT_TRUE(pageBecomes("window.quillmerePlayer.engine.playing"));

  // Through the page's relay, a body must be strings only.
  EXPECT_EQ(page("await window.quillmereBridge.post('chromecast', {action: 'status', volume: 0.5})"
                 ".then(() => 'accepted', (error) => error.message)"),
            "Invalid Chromecast request.");
  EXPECT_EQ(page("await window.quillmereBridge.post('chromecast', {action: 'status'})"), json::parse(R"({"connected": false})"));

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
  EXPECT_TRUE(quillmere::testing::spinUntil(
      [&] { return page("document.getElementById('cast-position').textContent").get<std::string>() != before; }, 15s));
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
