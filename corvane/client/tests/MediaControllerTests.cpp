/*
 * Checks launching an application and controlling its media against a FakeReceiver. The fixture
 * connects one client per test; launch() then gives a MediaController, which follows the status of
 * its application. Tests push hand-written messages through sendFrom, choosing source and
 * namespace, to see which ones the controller accepts. They then read the result from its status,
 * its update stream, its errors and the requests the receiver has counted.
 */
#include "corvane/client/CastClient.hpp"
#include "corvane/client/MediaController.hpp"
#include "corvane/client/ReceiverController.hpp"
#include "corvane/tests/support/CastErrorOf.hpp"
#include "corvane/tests/support/FakeReceiver.hpp"
#include "corvane/tests/support/TestLoop.hpp"
#include "corvane/wire/FrameCodec.hpp"
#include "corvane/wire/JSONWriter.hpp"
#include "platform/runtime/Runtime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::FakeReceiver;
using testing::TestLoop;
using testing::errorOf;

class MediaControllerTest : public ::testing::Test {
 protected:
  // The short launch time-out must be in the configuration before the client is made from it;
  // launch() uses it when no time-out is passed.
  MediaControllerTest() {
    configuration.launchTimeout = std::chrono::milliseconds(150);
    client = CastClient::make(runtime.backgroundExecutor(), "127.0.0.1", receiver.port(), "sender-0", configuration);
    loop.run(client->connect());
  }
  // Runs before the members are destroyed, so the loop, the runtime and the receiver are still
  // there for the disconnect.
  ~MediaControllerTest() override { loop.run(client->disconnect()); }

  std::shared_ptr<MediaController> launch() { return loop.run(client->launchMediaReceiver()); }

  // A message of the receiver's, as the test writes it.
  void sendFrom(const std::string& source, const CastNamespace& space, const std::string& json) {
    // Built by hand so that a test can claim any source, including one that belongs to no
    // application.
    CastMessage message;
    message.sourceID = source;
    message.destinationID = "sender-0";
    message.namespace_ = space.rawValue();
    message.payload = CastMessage::Payload::string(json);
    receiver.sendRawToAll(FrameCodec::frame(message));
  }

  // Polls the status until done accepts it. When the wait runs out, the last status read is
  // returned all the same, so callers check the result themselves.
  std::optional<MediaStatus> statusSoon(const std::shared_ptr<MediaController>& controller,
                                        const std::function<bool(const std::optional<MediaStatus>&)>& done) {
    std::optional<MediaStatus> status;
    loop.runUntil([&] {
      status = loop.run(controller->status());
      return done(status);
    });
    return status;
  }

  CastClient::Configuration configuration;
  quillmere::platform::Runtime runtime{2, 1};
  TestLoop loop;
  FakeReceiver receiver;
  std::shared_ptr<CastClient> client;
};

TEST_F(MediaControllerTest, LaunchWaitsForALateStatusOrFailsAfterItsTimeOut) {
  // 50 ms is within the 150 ms launch time-out, so launch succeeds on a status that comes after
  // its reply.
  receiver.setLaunchReportedLate(std::chrono::milliseconds(50));
  auto application = loop.run(client->receiver().launch(CastAppID::defaultMediaReceiver));
  EXPECT_EQ(application.sessionId, "session-1");

  // Ten seconds is far beyond the time-out. The first session is stopped before launching again,
  // so that it is not there to be found.
  receiver.setLaunchReportedLate(std::chrono::seconds(10));
  loop.run(client->receiver().stop(application));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(errorOf([&] { loop.run(client->receiver().launch(CastAppID::defaultMediaReceiver)); }),
            CastError::launchFailed("Timed out waiting for application to start"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

TEST_F(MediaControllerTest, OnlyUnsolicitedStatusFromTheApplicationIsApplied) {
  auto controller = launch();
  loop.run(controller->load(MediaInformation::fromURL("http://127.0.0.1:9/a.mp3", "audio/mpeg")));
  const auto transport = controller->application().transportId;
  const auto media = std::to_string(*receiver.mediaSessionID());
  // Builds a status for the current media session but without its media, which lets the test check
  // what the controller keeps.
  auto statusWith = [&](const std::string& requestId, const std::string& state) {
    return R"({"requestId":)" + requestId + R"(,"status":[{"mediaSessionId":)" + media +
           R"(,"playerState":")" + state + R"("}],"type":"MEDIA_STATUS"})";
  };
  sendFrom(transport, CastNamespace::media, statusWith("5", "BUFFERING"));      // someone's reply: ignored
  sendFrom("another", CastNamespace::media, statusWith("0", "BUFFERING"));      // another source: ignored
  sendFrom(transport, CastNamespace::media, statusWith("0", "PAUSED"));
  // Waits for anything but playing rather than for paused: had one of the two BUFFERING messages
  // been applied, it could end the wait and fail the check below.
  auto status = statusSoon(controller, [](auto& s) { return s && s->playerState != PlayerState::playing; });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->playerState, PlayerState::paused);
  EXPECT_TRUE(status->media);  // same media session: the media is kept

  auto updates = loop.run(controller->statusUpdates());
  // A new stream starts with the current status. The outer optional is empty when the stream has
  // ended, the inner one when there is no media status.
  EXPECT_EQ(loop.run(updates.next()), std::optional<std::optional<MediaStatus>>(status));
  sendFrom(transport, CastNamespace::media, R"({"requestId":0,"status":[],"type":"MEDIA_STATUS"})");
  EXPECT_EQ(loop.run(updates.next()), std::optional<std::optional<MediaStatus>>(std::optional<MediaStatus>()));
  // Without a media session play() fails locally; the count below shows that nothing was sent.
  EXPECT_EQ(errorOf([&] { loop.run(controller->play()); }), CastError::noMediaSession());
  EXPECT_EQ(receiver.countOf("PLAY"), 0u);
}

TEST_F(MediaControllerTest, CloseFromTheApplicationClosesTheController) {
  auto controller = launch();
  loop.run(controller->load(MediaInformation::fromURL("http://127.0.0.1:9/a.mp3", "audio/mpeg")));
  auto updates = loop.run(controller->statusUpdates());
  ASSERT_TRUE(loop.run(updates.next()).value());
  sendFrom(controller->application().transportId, CastNamespace::connection, R"({"type":"CLOSE"})");
  // Closing first reports that the status is gone, then ends the stream.
  EXPECT_EQ(loop.run(updates.next()), std::optional<std::optional<MediaStatus>>(std::optional<MediaStatus>()));
  EXPECT_FALSE(loop.run(updates.next()));
  EXPECT_TRUE(loop.run(controller->isClosed()));
  // A stream opened after the close behaves the same way: one empty status, then its end, so a
  // late reader does not hang.
  auto late = loop.run(controller->statusUpdates());
  EXPECT_EQ(loop.run(late.next()), std::optional<std::optional<MediaStatus>>(std::optional<MediaStatus>()));
  EXPECT_FALSE(loop.run(late.next()));
  // The first load has been counted already, so the test compares with this number rather than
  // with zero.
  const auto loads = receiver.countOf("LOAD");
  EXPECT_EQ(errorOf([&] { loop.run(controller->load(MediaInformation::fromURL("http://127.0.0.1:9/b.mp3", "audio/mpeg"))); }),
            CastError::sessionClosed());
  EXPECT_EQ(errorOf([&] { loop.run(controller->refreshStatus()); }), CastError::sessionClosed());
  EXPECT_EQ(receiver.countOf("LOAD"), loads);
}

TEST_F(MediaControllerTest, ALoadAnsweredByAnythingButAMediaStatusFails) {
  auto controller = launch();
  const auto first = loop.run(controller->load(MediaInformation::fromURL("http://127.0.0.1:9/a.mp3", "audio/mpeg")));
  // The receiver answers LOAD with another message type, which must count as a failure even though
  // a reply with the right id came.
  receiver.setReplyTypeOverride(std::pair<std::string, std::string>("LOAD", "QUEUE_CHANGE"));
  EXPECT_EQ(errorOf([&] { loop.run(controller->load(MediaInformation::fromURL("http://127.0.0.1:9/b.mp3", "audio/mpeg"))); }),
            CastError::unexpectedResponse("Media status missing from response"));
  // The failed load leaves the status of the first one in place.
  EXPECT_EQ(loop.run(controller->status()), first);
}

TEST_F(MediaControllerTest, SkipSeeksFromTheEstimatedPosition) {
  auto controller = launch();
  // Starts playing at 30 s of 600 s, so skipping 10 s should seek to 40 s plus the little that has
  // played since the status.
  loop.run(controller->load(MediaInformation::fromURL("http://127.0.0.1:9/a.mp3", "audio/mpeg", StreamType::buffered,
                                                      std::nullopt, 600.0),
                            true, 30.0));
  loop.run(controller->skip(10));
  const double sent = *(*receiver.lastMessage()->json)["currentTime"]->doubleValue();
  EXPECT_GE(sent, 40);
  EXPECT_LT(sent, 41);  // the status is a moment old, playing at rate 1
  // Going back 100 s from about 40 s would give a negative position, so 0 is sent.
  loop.run(controller->skip(-100));
  EXPECT_EQ(*(*receiver.lastMessage()->json)["currentTime"]->doubleValue(), 0);
}

}  // namespace
}  // namespace corvane
