// Playback confirmation on a scripted receiver and a clock the test moves:
// which statuses count for the loaded item, when one play command is sent,
// and when the wait gives up.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "cast-bridge/CastTexts.hpp"
#include "cast-bridge/PlaybackConfirmation.hpp"
#include "cast-bridge/tests/support/ScriptedSession.hpp"
#include "platform/runtime/TaskHandle.hpp"
#include "server/CastFailure.hpp"

namespace quillmere::cast::testing {
namespace {

using namespace std::chrono_literals;
using corvane::MediaStatus;
using corvane::PlayerState;

class Confirmation : public ::testing::Test {
 protected:
  void SetUp() override { session.connected = true; }

  corvane::MediaInformation media(const std::string& url = "http://10.0.0.2:8123/audio/new.m4a") {
    corvane::MediaInformation item;
    item.contentId = url;
    item.contentURL = url;
    item.contentType = "audio/mp4";
    return item;
  }
  static MediaStatus statusOf(std::int64_t id, PlayerState state, std::optional<std::string> content = std::nullopt) {
    auto status = MediaStatus::make(id, state, 0.0);
    if (content) {
      corvane::MediaInformation item;
      item.contentId = *content;
      status.media = item;
    }
    return status;
  }

  void start(bool autoplay = true) {
    done = false;
    failure = nullptr;
    result.reset();
    task = platform::spawn(io.get_executor(),
                           confirmPlayback(session, clock, ConfirmationTiming{}, media(), autoplay, std::nullopt),
                           [this](std::exception_ptr error, MediaStatus status) {
                             done = true;
                             failure = error;
                             if (!error) result = status;
                           });
    settle();
  }
  void settle() {
    while (io.poll() > 0) io.restart();
    io.restart();
  }
  // Moves time on in poll-sized steps until `total` passed or the wait ended.
  void advance(std::chrono::milliseconds total) {
    for (auto passed = 0ms; passed < total && !done; passed += 300ms) {
      clock.advance(300ms);
      settle();
    }
  }
  std::string failureText() const {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const server::CastFailure& known) {
      return known.errorDescription();
    } catch (const std::exception& other) {
      return std::string("other: ") + other.what();
    }
    return "none";
  }

  asio::io_context io;
  ScriptedSession session;
  platform::ManualClock clock;
  platform::TaskHandle task;
  bool done = false;
  std::exception_ptr failure;
  std::optional<MediaStatus> result;
};

TEST_F(Confirmation, APlayingOrAskedForPausedReplyReturnsAtOnce) {
  start();
  ASSERT_TRUE(done);
  EXPECT_EQ(result->playerState.rawValue(), "PLAYING");
  EXPECT_EQ(session.countOf("refresh"), 0u);

  session.onLoad = [](const corvane::MediaInformation&, bool) { return statusOf(7, PlayerState::paused); };
  start(false);
  ASSERT_TRUE(done);
  EXPECT_EQ(result->mediaSessionId, 7);
  EXPECT_EQ(session.countOf("play"), 0u);
}

TEST_F(Confirmation, AFreshPausedItemGetsOnePlayAndAReceiverThatStaysPausedFailsAtTheDeadline) {
  session.onLoad = [](const corvane::MediaInformation&, bool) { return statusOf(3, PlayerState::paused); };
  session.ignored = {"play"};
  start();
  EXPECT_EQ(session.countOf("play"), 1u);
  advance(7500ms);
  EXPECT_FALSE(done) << "still within the 8 seconds";
  advance(900ms);
  ASSERT_TRUE(done);
  EXPECT_EQ(failureText(), texts::playbackDidNotStart);
  EXPECT_EQ(session.countOf("play"), 1u);
  EXPECT_EQ(session.countOf("stop"), 1u) << "the item still on the receiver is stopped";
}

TEST_F(Confirmation, AReusedSessionIdCountsOnlyOnceItsMediaIsTheLoadedContent) {
  session.show(statusOf(5, PlayerState::playing, std::string("http://old/item.mp3")));
  session.onLoad = [](const corvane::MediaInformation&, bool) { return statusOf(5, PlayerState::idle); };
  int refreshes = 0;
  session.onRefresh = [&]() -> std::optional<MediaStatus> {
    ++refreshes;
    if (refreshes < 3) return statusOf(5, PlayerState::playing, std::string("http://old/item.mp3"));
    return statusOf(5, PlayerState::playing, std::string("http://10.0.0.2:8123/audio/new.m4a"));
  };
  start();
  EXPECT_FALSE(done) << "the IDLE reply of the old session id is not the new item";
  advance(3000ms);
  ASSERT_TRUE(done);
  EXPECT_FALSE(failure);
  EXPECT_EQ(refreshes, 3);
}

TEST_F(Confirmation, FreshIdleWithAReasonFailsAtOnceWhileOtherStatesKeepTheWaitGoing) {
  session.onLoad = [](const corvane::MediaInformation&, bool) {
    auto refused = statusOf(9, PlayerState::idle);
    refused.idleReason = corvane::IdleReason::error;
    return refused;
  };
  start();
  ASSERT_TRUE(done);
  EXPECT_EQ(failureText(), texts::playbackDidNotStart);
  EXPECT_EQ(session.countOf("stop"), 1u);

  // Idle without a reason, loading, buffering, a failed status request, a
  // status of another media session (even playing): all keep polling.
  session.calls.clear();
  session.onLoad = [](const corvane::MediaInformation&, bool) { return statusOf(10, PlayerState::idle); };
  std::vector<std::function<std::optional<MediaStatus>()>> answers = {
      [] { return statusOf(10, PlayerState::loading); },
      [] { return statusOf(10, PlayerState::buffering); },
      []() -> std::optional<MediaStatus> { throw corvane::CastError::timeout(); },
      [] { return statusOf(11, PlayerState::playing); },
      [] { return std::nullopt; },
      [] { return statusOf(10, PlayerState::playing); },
  };
  std::size_t next = 0;
  session.onRefresh = [&] { return answers[std::min(next++, answers.size() - 1)](); };
  start();
  for (int step = 0; step < 5; ++step) {
    EXPECT_FALSE(done) << step;
    advance(300ms);
  }
  advance(300ms);
  ASSERT_TRUE(done);
  EXPECT_FALSE(failure) << failureText();
  EXPECT_EQ(result->mediaSessionId, 10);
}

TEST_F(Confirmation, ALostConnectionOrACancelledWaitEndsIt) {
  session.onLoad = [](const corvane::MediaInformation&, bool) { return statusOf(4, PlayerState::buffering); };
  start();
  advance(600ms);
  session.connected = false;
  advance(300ms);
  ASSERT_TRUE(done);
  EXPECT_EQ(failureText(), texts::playbackDidNotStart);

  session.connected = true;
  start();
  task.cancel();
  settle();
  ASSERT_TRUE(done);
  EXPECT_NE(failureText(), texts::playbackDidNotStart) << "the cancellation itself";

  session.failing = {"load"};
  start();
  ASSERT_TRUE(done);
  EXPECT_EQ(failureText().rfind("other:", 0), 0u) << "the LOAD's own error";
}

}  // namespace
}  // namespace quillmere::cast::testing
