#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "extras/SystemAudioSpectrum.hpp"
#include "platform/audio/AudioCaptureError.hpp"
#include "support/FakeCapture.hpp"
#include "support/Tones.hpp"

namespace quillmere::extras {
namespace {

using namespace std::chrono_literals;
using ItemState = SystemAudioSpectrum::ItemState;
using Levels = SystemAudioSpectrum::Levels;

constexpr const char* origin = "http://127.0.0.1:41973/";

// The page and its window as the visualizer sees them, with every hook call
// recorded. Calls end at once (on the main context) unless held.
class RecordingPlayer final : public SystemAudioPlayer {
 public:
  struct Call {
    std::optional<Levels> levels;
    bool starting;
  };

  explicit RecordingPlayer(asio::io_context& main) : main_(main) {}

  bool pageExists() const override { return exists; }
  std::string pageURL() const override { return exists ? url : ""; }
  bool pageOnScreen() const override { return onScreen; }
  void callHook(const std::optional<Levels>& levels, bool starting, std::function<void()> done) override {
    calls.push_back({levels, starting});
    if (holdCalls) {
      held.push_back(std::move(done));
    } else {
      asio::post(main_, std::move(done));
    }
  }
  bool windowExists() const override { return window; }
  void showAlert(const std::string& message, const std::string& informative) override {
    alerts.emplace_back(message, informative);
  }

  // (null, true) as "starting", (null, false) as "off", a frame as "frame".
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const Call& call : calls) out.push_back(call.levels ? "frame" : call.starting ? "starting" : "off");
    return out;
  }

  std::string url = origin;
  bool exists = true;
  bool onScreen = true;
  bool window = true;
  bool holdCalls = false;
  std::vector<Call> calls;
  std::vector<std::function<void()>> held;
  std::vector<std::pair<std::string, std::string>> alerts;

 private:
  asio::io_context& main_;
};

class Visualizer : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemAudioSpectrum::Environment environment;
    environment.main = main.get_executor();
    environment.workers = workers.get_executor();
    environment.makeTap = [this] { return makeTap(); };
    environment.clock = clock;
    visualizer = SystemAudioSpectrum::create(origin, std::move(environment));
  }
  void TearDown() override {
    visualizer.reset();
    settle();
    workers.join();
  }

  // A real tap over a fake capture: the test delivers its samples.
  std::function<std::unique_ptr<SystemAudioTap>()> makeTap = [this] {
    return std::make_unique<SystemAudioTap>(testing::fakeCapture(testing::floatStereo(), capture), clock);
  };

  void settle() {
    for (;;) {
      main.restart();
      if (main.poll() == 0) break;
    }
  }
  bool runUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      main.restart();
      main.run_one_for(10ms);
    }
    settle();
    return true;
  }
  // One timer period passes: the frame timer wakes and waits again.
  void nextFrame() {
    ASSERT_TRUE(runUntil([&] { return clock->sleeperCount() == 1; }));
    clock->advance(SystemAudioSpectrum::frameInterval);
    ASSERT_TRUE(runUntil([&] { return clock->sleeperCount() == 1; }));
  }
  void toggle() { visualizer->toggle(setItem, player); }
  void spotify(bool active) { visualizer->setSpotifyActive(active, setItem, player); }
  void startRunning(const std::function<void()>& start) {
    start();
    ASSERT_TRUE(runUntil([&] { return visualizer->running(); }));
  }
  void deliverTone(std::size_t band) {
    capture->deliver(
        testing::sine(SystemAudioSpectrumAnalyzer::bandCentres(48000)[band], 48000, 2048, 1.0, 2), 2);
  }

  asio::io_context main;
  asio::thread_pool workers{1};
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::shared_ptr<testing::CaptureLog> capture = std::make_shared<testing::CaptureLog>();
  std::shared_ptr<RecordingPlayer> player = std::make_shared<RecordingPlayer>(main);
  std::vector<ItemState> items;
  SystemAudioSpectrum::SetItemState setItem = [this](ItemState state) { items.push_back(state); };
  std::shared_ptr<SystemAudioSpectrum> visualizer;
};

TEST_F(Visualizer, ATogglePublishesStartingThenFramesOfTheTapAndTheNextOneStopsIt) {
  toggle();
  EXPECT_EQ(items, (std::vector{ItemState::starting}));
  EXPECT_EQ(player->kinds(), (std::vector<std::string>{"starting"}));
  EXPECT_TRUE(visualizer->starting());

  ASSERT_TRUE(runUntil([&] { return visualizer->running(); }));
  EXPECT_EQ(items, (std::vector{ItemState::starting, ItemState::on}));
  // The first frame comes at once; nothing was captured yet.
  ASSERT_EQ(player->kinds(), (std::vector<std::string>{"starting", "frame"}));
  EXPECT_EQ(*player->calls[1].levels, Levels{});

  deliverTone(17);
  nextFrame();
  ASSERT_EQ(player->calls.size(), 3u);
  EXPECT_EQ((*player->calls[2].levels)[17], SystemAudioSpectrumAnalyzer::maximumLevel);
  nextFrame();
  EXPECT_EQ(player->calls.size(), 4u);

  toggle();
  EXPECT_EQ(items.back(), ItemState::off);
  EXPECT_EQ(player->kinds().back(), "off");
  EXPECT_FALSE(visualizer->running());
  EXPECT_TRUE(capture->released);
  const auto published = player->calls.size();
  clock->advance(1s);
  settle();
  EXPECT_EQ(player->calls.size(), published);
}

TEST_F(Visualizer, AToggleWhileStartingCancelsTheStartAndTheLateTapIsReleasedUnused) {
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  auto made = std::make_shared<std::atomic<bool>>(false);
  auto realTap = makeTap;
  makeTap = [opened, made, realTap] {
    opened.wait();
    auto tap = realTap();
    *made = true;
    return tap;
  };
  toggle();
  toggle();
  EXPECT_EQ(items, (std::vector{ItemState::starting, ItemState::off}));
  EXPECT_EQ(player->kinds(), (std::vector<std::string>{"starting", "off"}));
  EXPECT_FALSE(visualizer->starting());

  gate.set_value();
  ASSERT_TRUE(runUntil([&] { return made->load() && capture->released; }));
  clock->advance(1s);
  settle();
  EXPECT_FALSE(visualizer->running());
  EXPECT_EQ(player->kinds(), (std::vector<std::string>{"starting", "off"}));
  EXPECT_EQ(items, (std::vector{ItemState::starting, ItemState::off}));
}

TEST_F(Visualizer, SpotifyStopsTheRunsItStartedButNeverOneThePersonStarted) {
  startRunning([&] { spotify(true); });
  spotify(false);
  EXPECT_FALSE(visualizer->running());
  EXPECT_EQ(items, (std::vector{ItemState::starting, ItemState::on, ItemState::off}));

  startRunning([&] { toggle(); });
  spotify(true);
  spotify(false);
  EXPECT_TRUE(visualizer->running());
  EXPECT_EQ(items.back(), ItemState::on);
}

TEST_F(Visualizer, APersonStoppingASpotifyRunHoldsAutomaticStartsUntilSpotifyStops) {
  startRunning([&] { spotify(true); });
  toggle();
  ASSERT_FALSE(visualizer->running());
  const auto published = player->calls.size();
  const auto shown = items.size();

  spotify(true);
  EXPECT_FALSE(visualizer->starting());
  EXPECT_EQ(player->calls.size(), published);
  EXPECT_EQ(items.size(), shown);

  spotify(false);
  EXPECT_EQ(items.size(), shown);
  startRunning([&] { spotify(true); });
}

TEST_F(Visualizer, AFailedStartAlertsOnceTurnsTheItemOffAndHoldsAutomaticStarts) {
  makeTap = []() -> std::unique_ptr<SystemAudioTap> {
    throw platform::AudioCaptureError(platform::AudioCaptureError::Kind::noServer, "Connection refused");
  };
  spotify(true);
  ASSERT_TRUE(runUntil([&] { return !visualizer->starting(); }));
  EXPECT_EQ(items, (std::vector{ItemState::starting, ItemState::off}));
  EXPECT_EQ(player->kinds(), (std::vector<std::string>{"starting", "off"}));
  ASSERT_EQ(player->alerts.size(), 1u);
  EXPECT_EQ(player->alerts[0].first, "System audio is unavailable");
  EXPECT_EQ(player->alerts[0].second,
            "Check that the sound server (PulseAudio or PipeWire) is running and that an output is chosen in "
            "Settings "
            "\u2192 Sound, then try again.");

  spotify(true);
  EXPECT_FALSE(visualizer->starting());
  EXPECT_EQ(player->alerts.size(), 1u);

  // The person may always try again; the alert needs the window.
  toggle();
  ASSERT_TRUE(runUntil([&] { return !visualizer->starting(); }));
  EXPECT_EQ(player->alerts.size(), 2u);
  player->window = false;
  toggle();
  ASSERT_TRUE(runUntil([&] { return !visualizer->starting(); }));
  EXPECT_EQ(player->alerts.size(), 2u);
  EXPECT_EQ(items.back(), ItemState::off);
}

TEST_F(Visualizer, FramesWaitWhileTheWindowIsMinimizedOrTheLastCallIsOutstanding) {
  startRunning([&] { toggle(); });
  auto published = player->calls.size();

  player->onScreen = false;
  nextFrame();
  nextFrame();
  EXPECT_EQ(player->calls.size(), published);
  player->onScreen = true;
  nextFrame();
  EXPECT_EQ(player->calls.size(), ++published);

  player->holdCalls = true;
  nextFrame();
  EXPECT_EQ(player->calls.size(), ++published);
  nextFrame();
  nextFrame();
  EXPECT_EQ(player->calls.size(), published) << "a slow page lowers the frame rate";
  for (auto& done : player->held) done();
  player->held.clear();
  nextFrame();
  EXPECT_EQ(player->calls.size(), ++published);
}

TEST_F(Visualizer, AViewThatDoesNotShowThePageNeitherStartsNorReceivesFrames) {
  player->url = std::string(origin) + "lyrics.html";
  toggle();
  spotify(true);
  EXPECT_FALSE(visualizer->starting());
  EXPECT_TRUE(items.empty());
  EXPECT_TRUE(player->calls.empty());
  EXPECT_TRUE(player->alerts.empty());

  player->url = origin;
  startRunning([&] { toggle(); });
  const auto published = player->calls.size();
  player->url = std::string(origin) + "elsewhere";
  nextFrame();
  EXPECT_EQ(player->calls.size(), published);
  EXPECT_TRUE(visualizer->running());
}

TEST_F(Visualizer, StopAtShutdownReleasesTheTapTellsThePageAndLeavesTheItem) {
  startRunning([&] { toggle(); });
  const auto shown = items.size();
  visualizer->stop();
  EXPECT_FALSE(visualizer->running());
  EXPECT_TRUE(capture->released);
  EXPECT_EQ(player->kinds().back(), "off");
  EXPECT_EQ(items.size(), shown);
  // Idle, it has no page left to tell.
  const auto published = player->calls.size();
  visualizer->stop();
  EXPECT_EQ(player->calls.size(), published);
}

}  // namespace
}  // namespace quillmere::extras
