// The system-audio visualizer in the real program's player window under Xvfb:
// the menu item and the page's SYS chip through starting, running and off, the
// page's display drawing the tap's 24 bands, and the failure dialog. The tap
// is real; its capture is a fake the test delivers samples through.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "app/PlayerWindow.hpp"
#include "app/QuillmereDelegate.hpp"
#include "extras/SystemAudioBridge.hpp"
#include "platform/audio/AudioCaptureError.hpp"
#include "platform/ui/AppMenu.hpp"
#include "platform/web/WebView.hpp"
#include "support/Dialogs.hpp"
#include "support/FakeCapture.hpp"
#include "support/Tones.hpp"
#include "support/WebTestHarness.hpp"

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

std::uint16_t freePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// Delivers a block of four tones (bands 6, 11, 17, 21, 12 dB apart) every
// 20 ms from the main loop, as the capture thread would, until destroyed.
class Feeder {
 public:
  explicit Feeder(std::shared_ptr<extras::testing::CaptureLog> capture) : capture_(std::move(capture)) {
    const auto centres = extras::SystemAudioSpectrumAnalyzer::bandCentres(48000);
    block_.assign(2 * 2048, 0.0f);
    double amplitude = 1.0;
    for (const std::size_t band : {6u, 11u, 17u, 21u}) {
      const auto tone = extras::testing::sine(centres[band], 48000, 2048, amplitude, 2);
      for (std::size_t i = 0; i < block_.size(); ++i) block_[i] += tone[i];
      amplitude /= 4;
    }
    source_ = g_timeout_add(
        20,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<Feeder*>(data);
          self->capture_->deliver(self->block_, 2);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  ~Feeder() { g_source_remove(source_); }

 private:
  std::shared_ptr<extras::testing::CaptureLog> capture_;
  std::vector<float> block_;
  guint source_ = 0;
};

class SystemAudioPage : public ::testing::Test {
 protected:
  void SetUp() override {
    quillmere::testing::initGtkOnce();
    const fs::path settings = fs::path(std::getenv("HOME")) / "system-audio-settings";
    fs::remove_all(settings);
    defaults = std::make_shared<platform::UserDefaults>(settings);
    defaults->setString("quillmere-update-site", "http://127.0.0.1:9/");

    QuillmereDelegate::Setup setup;
    setup.runtime = &runtime;
    setup.defaults = defaults;
    setup.pageFolder = [] { return fs::path(QUILLMERE_TEST_PLAYER_FOLDER); };
    setup.port = freePort();
    setup.runningVersion = "0.1.0";
    setup.quit = [] {};
    extras::SystemAudioServices services;
    services.main = platform::MainExecutor();
    services.runtime = &runtime;
    services.makeTap = [this]() -> std::unique_ptr<extras::SystemAudioTap> {
      opened.wait();
      if (failTap) {
        throw platform::AudioCaptureError(platform::AudioCaptureError::Kind::noServer, "Connection refused");
      }
      return std::make_unique<extras::SystemAudioTap>(
          extras::testing::fakeCapture(extras::testing::floatStereo(), capture));
    };
    extras::addSystemAudioVisualizer(setup.bridges, std::move(services));
    delegate = QuillmereDelegate::create(std::move(setup));
    delegate->applicationDidFinishLaunching();
  }
  void TearDown() override {
    open();
    if (delegate) delegate->applicationWillTerminate();
    delegate.reset();
    quillmere::testing::spinFor(200ms);
  }

  quillmere::testing::Outcome<json> run(const std::string& body) {
    return quillmere::testing::runOnMain<json>(
        [&] { return delegate->playerWindow()->webView()->callFunction(body, {}); });
  }
  bool pageBecomes(const std::string& expression) {
    return quillmere::testing::spinUntil([&] {
      auto outcome = run("return Boolean(" + expression + ");");
      return outcome.value && *outcome.value == true;
    });
  }
  json page(const std::string& expression) {
    return run("return " + expression + ";").value.value_or(json("error"));
  }
  bool itemShows(bool checked, const std::string& title) {
    return quillmere::testing::spinUntil([&] {
      return delegate->menu()->checked("system-audio") == checked &&
             delegate->menu()->title("system-audio") == title;
    });
  }
  void open() {
    if (!gateOpen.exchange(true)) gate.set_value();
  }
  void screenshot(const std::string& name) {
    run("await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return "
        "true;");
    quillmere::testing::spinFor(1500ms);
    const fs::path folder = fs::path(QUILLMERE_SCREENSHOTS);
    fs::create_directories(folder);
    const std::string command = "import -window root '" + (folder / name).string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  std::shared_ptr<platform::UserDefaults> defaults;
  platform::Runtime runtime{2, 2};
  // The tap waits for this, so the starting state stays on screen.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<bool> gateOpen{false};
  std::atomic<bool> failTap{false};
  std::shared_ptr<extras::testing::CaptureLog> capture = std::make_shared<extras::testing::CaptureLog>();
  std::shared_ptr<QuillmereDelegate> delegate;
};

const std::string chip = "document.getElementById('btn-system-audio').getAttribute('aria-pressed')";
const std::string display = "window.quillmerePlayer.display";

TEST_F(SystemAudioPage, TheMenuItemAndThePageFollowTheVisualizerFromStartingToRunningToOff) {
  ASSERT_TRUE(quillmere::testing::spinUntil([&] { return delegate->playerWindow() != nullptr; }));
  ASSERT_TRUE(pageBecomes(
      "window.quillmerePlayer && window.quillmereSystemAudio && document.readyState === 'complete'"));
  EXPECT_EQ(page(chip), "false");

  delegate->menu()->activate("system-audio");
  EXPECT_TRUE(itemShows(true, "System Audio Visualizer (Starting\u2026)"));
  ASSERT_TRUE(pageBecomes(chip + " === 'mixed'"));
  EXPECT_EQ(page(display + ".systemAudio"), "starting");
  EXPECT_EQ(page("document.getElementById('spectrum').parentElement.dataset.systemAudio"), "starting");
  screenshot("system-audio-starting.png");

  open();
  EXPECT_TRUE(itemShows(true, "System Audio Visualizer"));
  ASSERT_TRUE(pageBecomes(chip + " === 'true'"));
  // The capture thread's part, played by the main loop every 20 ms: four
  // tones, each quieter than the one below it.
  Feeder feeder(capture);
  ASSERT_TRUE(
      pageBecomes("((b) => b && b.length === 24 && b[11] === 1 && b[17] > 0 && b[17] < 1 && b[23] === 0)(" +
                  display + ".systemBars)"))
      << page(display + ".systemBars");
  EXPECT_EQ(page(display + ".bars.length"), 24);
  screenshot("system-audio-running.png");

  // The page's own command toggles it as the menu does.
  auto toggled = run("await window.quillmereBridge.post('playerWindow', 'toggleSystemAudio'); return true;");
  ASSERT_TRUE(toggled.value) << toggled.error;
  EXPECT_TRUE(itemShows(false, "System Audio Visualizer"));
  ASSERT_TRUE(pageBecomes(chip + " === 'false'"));
  EXPECT_EQ(page(display + ".systemBars"), nullptr);
  EXPECT_TRUE(quillmere::testing::spinUntil([&] { return capture->released; }));
}

TEST_F(SystemAudioPage, AFailedStartShowsTheDialogAndTurnsTheItemOff) {
  ASSERT_TRUE(quillmere::testing::spinUntil([&] { return delegate->playerWindow() != nullptr; }));
  ASSERT_TRUE(pageBecomes("window.quillmereSystemAudio && document.readyState === 'complete'"));
  failTap = true;
  open();

  delegate->menu()->activate("system-audio");
  ASSERT_TRUE(quillmere::testing::spinUntil(
      [&] { return quillmere::testing::findDialog("System audio is unavailable") != nullptr; }));
  screenshot("system-audio-unavailable.png");
  EXPECT_TRUE(quillmere::testing::answerDialog("System audio is unavailable", 0));
  EXPECT_TRUE(itemShows(false, "System Audio Visualizer"));
  EXPECT_TRUE(pageBecomes(chip + " === 'false'"));
}

}  // namespace
}  // namespace quillmere::app
