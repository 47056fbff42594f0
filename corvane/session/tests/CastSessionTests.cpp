#include "corvane/client/ReceiverController.hpp"
#include "corvane/discovery/CastDiscovery.hpp"
#include "corvane/session/CastSession.hpp"
#include "corvane/tests/support/CastErrorOf.hpp"
#include "corvane/tests/support/FakeReceiver.hpp"
#include "corvane/tests/support/TestLoop.hpp"
#include "platform/runtime/Runtime.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::FakeReceiver;
using testing::TestLoop;
using testing::errorOf;
using ::testing::ElementsAre;
using ConnectionState = CastSession::ConnectionState;

// The URL is not fetched in these tests: the receiver only stores the media object and echoes it
// in its status.
MediaInformation song() {
  return MediaInformation::fromURL("http://127.0.0.1:9/song.mp3", "audio/mpeg", StreamType::buffered, std::nullopt,
                                   180.0);
}

// Configuration and timing are plain members that a test may change first: timing before
// makeSession(), which hands it over there, and configuration before the factory runs, since the
// factory reads it through the fixture.
class CastSessionTest : public ::testing::Test {
 protected:
  CastSessionTest() {
    // The heartbeat time-out is eight intervals long (400 / 50 ms), which leaves room for late
    // answers on a slow machine.
    configuration.heartbeatInterval = std::chrono::milliseconds(50);
    configuration.heartbeatTimeout = std::chrono::milliseconds(400);
    configuration.requestTimeout = std::chrono::milliseconds(1000);
    configuration.launchTimeout = std::chrono::milliseconds(500);
    // The give-up test below adds up its shortest total wait from these two values, so they have
    // to change together with it.
    timing.firstReconnectDelay = std::chrono::milliseconds(20);
    timing.longestReconnectDelay = std::chrono::milliseconds(80);
  }

  // The factory and the observer hold a plain pointer to the fixture, so the session must not
  // outlive the test. The initial disconnected state is not recorded, because the observer only
  // hears of changes: after a plain connect the list holds connecting and connected.
  std::shared_ptr<CastSession> makeSession() {
    auto session = CastSession::make(
        loop.executor(),
        [this](const CastDevice& device) {
          // The sender id has to match the one that FakeReceiver::sendPlatformClose() addresses,
          // which is also "sender-0".
          return CastClient::make(runtime.backgroundExecutor(), device, "sender-0", configuration);
        },
        CastAppID::defaultMediaReceiver, timing);
    // Every connection state, in order, as observers see them.
    session->addObserver([this, weak = std::weak_ptr<CastSession>(session)](CastSession::Property property) {
      // The session keeps its observers, so a strong pointer captured here would make it own
      // itself and never be freed.
      auto strong = weak.lock();
      if (strong && property == CastSession::Property::connectionState) {
        states.push_back(strong->connectionState());
        // Pushed together with the state, so stateTimes[i] is the moment at which states[i] was
        // seen.
        stateTimes.push_back(std::chrono::steady_clock::now());
      }
    });
    return session;
  }

  // The request that the receiver read last, with its id as the client gave it.
  std::string lastText() { return receiver.lastMessage().value().text(); }
  // Gives -1 when the request has no integer id. The last message must have parsed as JSON, and
  // value() throws if the receiver has read nothing but heartbeats.
  std::int64_t lastRequestID() {
    const auto message = receiver.lastMessage().value();
    const auto* id = (*message.json)["requestId"];
    return id ? id->intValue().value_or(-1) : -1;
  }

  CastClient::Configuration configuration;
  CastSession::Timing timing;
  quillmere::platform::Runtime runtime{2, 1};
  TestLoop loop;
  FakeReceiver receiver;
  std::vector<ConnectionState> states;
  std::vector<std::chrono::steady_clock::time_point> stateTimes;
};

// Also fixes which error wins before any connection: play() reports the missing media session,
// while load() and setVolume() report the missing connection.
TEST_F(CastSessionTest, NewSessionIsDisconnectedWithNothingMirrored) {
  auto session = makeSession();
  EXPECT_EQ(session->connectionState(), ConnectionState::disconnected());
  EXPECT_FALSE(session->device());
  EXPECT_FALSE(session->isConnected());
  EXPECT_FALSE(session->volume());
  EXPECT_FALSE(session->isMuted());
  EXPECT_FALSE(session->isPlaying());
  EXPECT_FALSE(session->duration());
  EXPECT_FALSE(session->estimatedTime());
  EXPECT_TRUE(session->reconnectsAutomatically());
  EXPECT_EQ(session->maximumReconnectAttempts(), 5);
  EXPECT_EQ(errorOf([&] { loop.run(session->play()); }), CastError::noMediaSession());
  EXPECT_EQ(errorOf([&] { loop.run(session->load(song())); }), CastError::notConnected());
  EXPECT_EQ(errorOf([&] { loop.run(session->setVolume(0.5)); }), CastError::notConnected());
}

// Follows one load from no application to playing, then a second load that may skip all the
// preparation.
TEST_F(CastSessionTest, LoadOnAFreshSessionLaunchesAttachesAndLoadsThenReusesTheController) {
  auto session = makeSession();
  const auto device = receiver.device();
  loop.run(session->connect(device));
  EXPECT_THAT(states, ElementsAre(ConnectionState::connecting(device), ConnectionState::connected(device)));
  EXPECT_THAT(receiver.log(), ElementsAre("receiver-0 CONNECT", "receiver-0 GET_STATUS"));
  EXPECT_FALSE(session->mediaController());

  // Connecting asked for the status once and load() asks again before it launches, hence two
  // GET_STATUS lines to receiver-0. The attach to transport-1 comes next, and LOAD goes out only
  // after it.
  auto status = loop.run(session->load(song(), true, 5.0));
  EXPECT_THAT(receiver.log(),
              ElementsAre("receiver-0 CONNECT", "receiver-0 GET_STATUS", "receiver-0 GET_STATUS", "receiver-0 LAUNCH",
                          "transport-1 CONNECT", "transport-1 GET_STATUS", "transport-1 LOAD"));
  // The comparison is on the exact text, so it depends on the writer's alphabetical key order and
  // on whole numbers being written without a fraction (5.0 as 5, 180.0 as 180). The session id is
  // "session-1" because this is the receiver's first launch.
  EXPECT_EQ(lastText(), fmt::format(R"({{"autoplay":true,"currentTime":5,"media":{{"contentId":"http://127.0.0.1:9/song.mp3",)"
                                    R"("contentType":"audio/mpeg","contentUrl":"http://127.0.0.1:9/song.mp3",)"
                                    R"("duration":180,"streamType":"BUFFERED"}},"requestId":{},)"
                                    R"("sessionId":"session-1","type":"LOAD"}})",
                                    lastRequestID()));
  EXPECT_EQ(status.playerState, PlayerState::playing);
  EXPECT_EQ(session->mediaStatus(), status);
  EXPECT_TRUE(session->mediaStatusDate());
  EXPECT_TRUE(session->isPlaying());
  EXPECT_EQ(session->duration(), 180.0);
  ASSERT_TRUE(session->mediaController());
  EXPECT_EQ(session->mediaController()->application().sessionId, "session-1");

  // Kept to show by identity that the second load reuses this controller. Its log is a single
  // LOAD, with no status request, launch or attach before it.
  const auto controller = session->mediaController();
  receiver.clearLog();
  // With autoplay false the receiver answers PAUSED, so the mirrored state shows that the flag
  // arrived.
  loop.run(session->load(song(), false));
  EXPECT_THAT(receiver.log(), ElementsAre("transport-1 LOAD"));
  EXPECT_EQ(session->mediaController(), controller);
  EXPECT_EQ(session->mediaStatus()->playerState, PlayerState::paused);
  loop.run(session->disconnect());
  EXPECT_EQ(states.back(), ConnectionState::disconnected());
  EXPECT_FALSE(session->client());
  EXPECT_FALSE(session->mediaController());
}

// The first receiver status already lists the application, so connect() attaches to it by itself,
// with no load and no LAUNCH.
TEST_F(CastSessionTest, ConnectingWhileTheApplicationRunsAttachesAtOnce) {
  receiver.startApplication();
  auto session = makeSession();
  loop.run(session->connect(receiver.device()));
  EXPECT_THAT(receiver.log(), ElementsAre("receiver-0 CONNECT", "receiver-0 GET_STATUS", "transport-1 CONNECT",
                                          "transport-1 GET_STATUS"));
  ASSERT_TRUE(session->mediaController());
  loop.run(session->disconnect());
}

// Both loads start without a controller, and both ask for the receiver status before either has
// attached. One attach must serve the two of them: a second controller would show as a second
// CONNECT to transport-1.
TEST_F(CastSessionTest, TwoConcurrentLoadsMakeOneController) {
  auto session = makeSession();
  loop.run(session->connect(receiver.device()));
  receiver.startApplication();  // no status announces it: no controller is attached yet
  receiver.clearLog();
  std::vector<MediaStatus> statuses;
  for (int index = 0; index < 2; ++index) {
    // The coroutine refers to the test's locals, so the test has to wait for both results before
    // it goes on.
    quillmere::platform::spawn(loop.executor(), [&]() -> asio::awaitable<void> {
      statuses.push_back(co_await session->load(song()));
    });
  }
  ASSERT_TRUE(loop.runUntil([&] { return statuses.size() == 2; }));
  EXPECT_EQ(receiver.countOf("CONNECT"), 1u);
  EXPECT_EQ(receiver.countOf("LOAD"), 2u);
  EXPECT_EQ(receiver.countOf("LAUNCH"), 0u);
  EXPECT_THAT(receiver.log(), ElementsAre("receiver-0 GET_STATUS", "receiver-0 GET_STATUS", "transport-1 CONNECT",
                                          "transport-1 GET_STATUS", "transport-1 LOAD", "transport-1 LOAD"));
  loop.run(session->disconnect());
}

// On a receiver that starts a new application session at every LAUNCH, a
// second launch would close the session the first load attached to.
TEST_F(CastSessionTest, ConcurrentLoadsShareOneLaunchThenOneAttachment) {
  auto session = makeSession();
  loop.run(session->connect(receiver.device()));
  receiver.setLaunchReplacesSession(true);
  receiver.clearLog();
  std::vector<MediaStatus> statuses;
  int failures = 0;
  for (int index = 0; index < 2; ++index) {
    quillmere::platform::spawn(loop.executor(), [&]() -> asio::awaitable<void> {
      try {
        statuses.push_back(co_await session->load(song()));
      } catch (...) {
        ++failures;
      }
    });
  }
  ASSERT_TRUE(loop.runUntil([&] { return statuses.size() + failures == 2; }));
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(receiver.countOf("LAUNCH"), 1u);
  EXPECT_THAT(receiver.log(), ElementsAre("receiver-0 GET_STATUS", "receiver-0 GET_STATUS", "receiver-0 LAUNCH",
                                          "transport-1 CONNECT", "transport-1 GET_STATUS", "transport-1 LOAD",
                                          "transport-1 LOAD"));
  for (const auto& status : statuses) EXPECT_EQ(status.playerState, PlayerState::playing);
  ASSERT_TRUE(session->mediaController());
  EXPECT_EQ(session->mediaController()->application().sessionId, receiver.sessionID());
  loop.run(session->disconnect());
}

// Another sender replaces the application session while the status mirror's
// controller for the old one waits for its first status. A load then attaches
// to the new session; the old controller, closed by the status that shows the
// new session, is attached and let go meanwhile, and that must not make the
// next attachment to the new session start over.
TEST_F(CastSessionTest, AControllerThatClosesKeepsANewerSessionsAttachmentInFlight) {
  using std::chrono::milliseconds;
  const milliseconds step(500);
  configuration.requestTimeout = step * 20;
  auto session = makeSession();
  std::vector<std::string> attached;  // the session of each controller attached, "-" for none
  session->addObserver([&, weak = std::weak_ptr<CastSession>(session)](CastSession::Property property) {
    auto strong = weak.lock();
    if (!strong || property != CastSession::Property::mediaController) return;
    attached.push_back(strong->mediaController() ? strong->mediaController()->application().sessionId : "-");
  });
  loop.run(session->connect(receiver.device()));
  auto saw = [&](const std::string& line) {
    const auto log = receiver.log();
    return std::count(log.begin(), log.end(), line);
  };
  receiver.startApplication();  // session-1, as another sender
  receiver.setReplyDelay(step * 2);
  receiver.announceStatus();  // the status mirror attaches to session-1
  ASSERT_TRUE(loop.runUntil([&] { return saw("transport-1 GET_STATUS") == 1; }));
  // Session-2 replaces it. The load's status (1.5 steps) comes before the old
  // controller's first status (2 steps), its attachment's (3 steps) after.
  receiver.setReplyDelay(step * 3 / 2);
  receiver.startApplication();
  std::optional<MediaStatus> loaded;
  quillmere::platform::spawn(loop.executor(), [&]() -> asio::awaitable<void> { loaded = co_await session->load(song()); });
  ASSERT_TRUE(loop.runUntil([&] {
    return std::find(attached.begin(), attached.end(), "session-1") != attached.end() && !session->mediaController();
  }, step * 8));
  receiver.announceStatus();  // the status mirror finds no controller attached
  ASSERT_TRUE(loop.runUntil([&] { return loaded.has_value(); }, step * 20)) << ::testing::PrintToString(receiver.log());
  EXPECT_EQ(saw("transport-2 CONNECT"), 1);
  EXPECT_EQ(saw("transport-2 GET_STATUS"), 1);
  EXPECT_EQ(loaded->playerState, PlayerState::playing);
  ASSERT_TRUE(session->mediaController());
  EXPECT_EQ(session->mediaController()->application().sessionId, "session-2");
  loop.run(session->disconnect());
}

// Covers a refusal with reason and code, then one with neither, which must give the plain
// loadFailed() error. No LOAD succeeds here, so the media status stays empty.
TEST_F(CastSessionTest, RefusedLoadFailsWithTheReceiversDetailsAndChangesNoMirror) {
  auto session = makeSession();
  loop.run(session->connect(receiver.device()));
  receiver.setLoadRefusal(FakeReceiver::LoadRefusal{"Unsupported media", 104});
  EXPECT_EQ(errorOf([&] { loop.run(session->load(song())); }), CastError::loadFailed("Unsupported media", 104));
  EXPECT_TRUE(session->mediaController());  // attached before the LOAD; it stays
  EXPECT_FALSE(session->mediaStatus());
  receiver.setLoadRefusal(FakeReceiver::LoadRefusal{std::nullopt, std::nullopt});
  EXPECT_EQ(errorOf([&] { loop.run(session->load(song())); }), CastError::loadFailed());
  loop.run(session->disconnect());
}

TEST_F(CastSessionTest, StatusFromTheReceiverUpdatesTheMirrorAndAnotherSendersStopDetaches) {
  auto session = makeSession();
  loop.run(session->connect(receiver.device()));
  const auto loaded = loop.run(session->load(song()));
  const auto loadedDate = *session->mediaStatusDate();

  // This status carries no media object, so the session must keep the one from the load. That is
  // what the comparison with loaded.media checks.
  receiver.pushMediaStatus("PAUSED", 42);
  ASSERT_TRUE(loop.runUntil([&] { return session->mediaStatus()->playerState == PlayerState::paused; }));
  EXPECT_EQ(session->mediaStatus()->currentTime, 42);
  EXPECT_EQ(session->mediaStatus()->media, loaded.media);  // kept within one media session
  EXPECT_GT(*session->mediaStatusDate(), loadedDate);
  // A paused position does not advance with the clock, so the estimate can be compared exactly.
  EXPECT_EQ(session->estimatedTime(), 42);

  // Only the application ends. The connection stays up, which is why pause() then fails with
  // noMediaSession and not with notConnected.
  receiver.stopApplicationAsAnotherSender();
  // The controller's own close and the receiver status mirror race; both must end so.
  ASSERT_TRUE(loop.runUntil([&] {
    return !session->mediaController() && !session->receiverStatus()->application(CastAppID::defaultMediaReceiver);
  }));
  EXPECT_FALSE(session->mediaStatus());
  EXPECT_FALSE(session->mediaStatusDate());
  EXPECT_TRUE(session->isConnected());
  EXPECT_EQ(errorOf([&] { loop.run(session->pause()); }), CastError::noMediaSession());
  loop.run(session->disconnect());
}

// Runs a table of commands against one session. For each, it checks the text sent, the receiver's
// state and the session's mirror.
TEST_F(CastSessionTest, TransportControlsSendTheirRequestsAndMirrorTheReplies) {
  auto session = makeSession();
  loop.run(session->connect(receiver.device()));
  loop.run(session->load(song()));
  const auto media = session->mediaStatus()->mediaSessionId;

  struct Case {
    const char* name;
    std::function<asio::awaitable<void>()> command;
    std::string expected;  // {} stands for the request id
    std::function<bool()> receiverAgrees;
  };
  // The rows run in order and build on each other: play needs the pause before it, and stop comes
  // last because it leaves the player idle. The numbers 12.5 and 0.25 are exact in binary, so ==
  // is enough.
  const std::vector<Case> cases = {
      {"pause", [&] { return session->pause(); }, R"({"mediaSessionId":%m,"requestId":%r,"type":"PAUSE"})",
       [&] { return receiver.playerState() == "PAUSED" && !session->isPlaying(); }},
      {"play", [&] { return session->play(); }, R"({"mediaSessionId":%m,"requestId":%r,"type":"PLAY"})",
       [&] { return receiver.playerState() == "PLAYING" && session->isPlaying(); }},
      {"seek", [&] { return session->seek(12.5); },
       R"({"currentTime":12.5,"mediaSessionId":%m,"requestId":%r,"type":"SEEK"})",
       [&] { return receiver.currentTime() == 12.5 && session->mediaStatus()->currentTime == 12.5; }},
      {"seek before the start", [&] { return session->seek(-5); },
       R"({"currentTime":0,"mediaSessionId":%m,"requestId":%r,"type":"SEEK"})",
       [&] { return receiver.currentTime() == 0; }},
      {"volume", [&] { return session->setVolume(0.25); },
       R"({"requestId":%r,"type":"SET_VOLUME","volume":{"level":0.25}})",
       [&] { return receiver.receiverVolume() == 0.25 && session->volume() == 0.25; }},
      {"mute", [&] { return session->setMuted(true); },
       R"({"requestId":%r,"type":"SET_VOLUME","volume":{"muted":true}})",
       [&] { return receiver.receiverMuted() && session->isMuted(); }},
      {"stop", [&] { return session->stop(); }, R"({"mediaSessionId":%m,"requestId":%r,"type":"STOP"})",
       [&] { return receiver.playerState() == "IDLE" && session->mediaStatus()->isIdle(); }},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    loop.run(testCase.command());
    // %r becomes the id of the request just sent, and %m the media session id where the row has
    // one; the volume and mute rows do not. For media session 1 and request 7, pause expects
    // {"mediaSessionId":1,"requestId":7,"type":"PAUSE"}.
    auto expected = testCase.expected;
    expected.replace(expected.find("%r"), 2, std::to_string(lastRequestID()));
    if (auto at = expected.find("%m"); at != std::string::npos) expected.replace(at, 2, std::to_string(media));
    EXPECT_EQ(lastText(), expected);
    // Checked with no further waiting, so a command may complete only after its reply has reached
    // the mirror.
    EXPECT_TRUE(testCase.receiverAgrees());
  }
  loop.run(session->disconnect());
}

// The application and its media session live in the receiver, apart from its connections, so a
// dropped socket leaves them running. The session must find them again with status requests alone:
// no LAUNCH and no LOAD appear.
TEST_F(CastSessionTest, LostConnectionReconnectsAndAttachesAgain) {
  auto session = makeSession();
  const auto device = receiver.device();
  loop.run(session->connect(device));
  loop.run(session->load(song()));
  receiver.clearLog();
  receiver.dropConnections();
  // The receiver's media session survived: the new controller mirrors its status.
  ASSERT_TRUE(loop.runUntil([&] { return states.size() == 4 && session->mediaController() && session->mediaStatus(); }));
  // The list is connecting, connected, reconnecting, connected, so index 2 is the first retry.
  EXPECT_EQ(states[2].kind(), ConnectionState::Case::reconnecting);
  EXPECT_EQ(states[2].attempt(), 1);
  EXPECT_EQ(states[3], ConnectionState::connected(device));
  EXPECT_THAT(receiver.log(), ElementsAre("receiver-0 CONNECT", "receiver-0 GET_STATUS", "transport-1 CONNECT",
                                          "transport-1 GET_STATUS"));
  EXPECT_EQ(receiver.acceptedCount(), 2);
  loop.run(session->disconnect());
}

// A receiver found by discovery that comes back at another address (a new
// DHCP lease) is reconnected where discovery sees it now.
TEST_F(CastSessionTest, ReconnectionTakesTheReceiversCurrentAddressFromDiscovery) {
  struct Browser final : DiscoveryBackend {
    explicit Browser(BrowseResult found) : result(std::move(found)) {}
    BrowseResult result;
    void start(const std::string&, const std::optional<std::string>&, Handlers handlers) override {
      handlers.results({result});
    }
    void cancel() override {}
  };
  auto at = [](std::uint16_t port) {
    return NetworkEndpoint::service(
        {"Fake-1", "_googlecast._tcp", "local.", std::nullopt, NetworkEndpoint::HostPort{"127.0.0.1", port}});
  };
  const std::map<std::string, std::string> txt{{"id", "fake-1"}, {"fn", "Fake Receiver"}};
  FakeReceiver moved;  // the same receiver at its new address
  const auto device = CastDevice::fromService(at(receiver.port()), txt);
  auto session = makeSession();
  session->setFindDevice([&](const CastDevice& wanted) {
    return CastDiscovery::find(wanted.id, std::chrono::seconds(5), [&] {
      return std::make_shared<Browser>(BrowseResult{at(moved.port()), txt});
    });
  });
  loop.run(session->connect(device));
  receiver.setRefusing(true);
  receiver.dropConnections();
  ASSERT_TRUE(loop.runUntil([&] { return states.size() >= 4; }));
  EXPECT_EQ(states[2], ConnectionState::reconnecting(device, 1));
  EXPECT_EQ(states[3], ConnectionState::connected(device));
  EXPECT_EQ(moved.acceptedCount(), 1);
  EXPECT_EQ(receiver.acceptedCount(), 1);
  loop.run(session->disconnect());
}

// With a limit of 3 the states are connecting, connected, reconnecting 1 to 3 and failed: six in
// all. The final error is the one from the lost connection, not one from a refused attempt.
TEST_F(CastSessionTest, ReconnectionGivesUpAfterTheLimitWithTheErrorThatEndedTheConnection) {
  auto session = makeSession();
  session->setMaximumReconnectAttempts(3);
  const auto device = receiver.device();
  loop.run(session->connect(device));
  // Set before the drop, so that the first attempt already meets a refusing receiver.
  receiver.setRefusing(true);
  // Taken before the drop is requested, so the measured span can only be longer than the waits
  // themselves and the lower bound holds.
  const auto lost = std::chrono::steady_clock::now();
  receiver.dropConnections();
  ASSERT_TRUE(loop.runUntil([&] { return states.back().kind() == ConnectionState::Case::failed; }));
  ASSERT_EQ(states.size(), 6u);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_EQ(states[1 + attempt], ConnectionState::reconnecting(device, attempt));
  }
  EXPECT_EQ(states[5], ConnectionState::failed(device, CastError::connectionFailed("Connection closed by device")));
  // One connection that worked and three refused ones; the receiver counts a connection before it
  // refuses it.
  EXPECT_EQ(receiver.acceptedCount(), 4);
  // Waits of 20, 40 and 80 ms before the attempts.
  EXPECT_GE(stateTimes[5] - lost, std::chrono::milliseconds(140));
  EXPECT_FALSE(session->client());
  EXPECT_FALSE(session->isConnected());
}

// A CLOSE message from receiver-0 has to end the session just as a lost socket does, with the same
// error.
TEST_F(CastSessionTest, CloseFromThePlatformReceiverFailsASessionThatDoesNotReconnect) {
  auto session = makeSession();
  session->setReconnectsAutomatically(false);
  const auto device = receiver.device();
  loop.run(session->connect(device));
  receiver.sendPlatformClose();
  ASSERT_TRUE(loop.runUntil([&] { return states.size() == 3; }));
  EXPECT_EQ(states[2], ConnectionState::failed(device, CastError::connectionFailed("Connection closed by device")));
  // Outlasts the first reconnect delay of 20 ms, so an unwanted attempt would show in the states
  // or in the accepted count.
  loop.runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(states.size(), 3u);
  EXPECT_EQ(receiver.acceptedCount(), 1);
  EXPECT_FALSE(session->client());
}

TEST_F(CastSessionTest, DisconnectDuringTheBackOffEndsTheReconnection) {
  // Has to come before makeSession(), which passes the timing on. The longer delay leaves time to
  // disconnect while the session is still waiting.
  timing.firstReconnectDelay = std::chrono::milliseconds(300);
  auto session = makeSession();
  loop.run(session->connect(receiver.device()));
  receiver.dropConnections();
  ASSERT_TRUE(loop.runUntil([&] { return states.back().kind() == ConnectionState::Case::reconnecting; }));
  loop.run(session->disconnect());
  // Runs past the 300 ms at which the cancelled attempt would have started; the accepted count
  // must still be 1 afterwards.
  loop.runFor(std::chrono::milliseconds(500));
  EXPECT_EQ(states.back(), ConnectionState::disconnected());
  EXPECT_EQ(states.size(), 4u);
  EXPECT_EQ(receiver.acceptedCount(), 1);
}

// The socket opens, but connect() also needs the receiver status, so an unanswered request fails
// it. The client remains until disconnect(), which still sends CLOSE over it.
TEST_F(CastSessionTest, ConnectFailsWithTheTimeOutOfAnUnansweredStatusAndKeepsTheClient) {
  receiver.setUnanswered({"GET_STATUS"});
  configuration.requestTimeout = std::chrono::milliseconds(100);
  auto session = makeSession();
  const auto device = receiver.device();
  EXPECT_EQ(errorOf([&] { loop.run(session->connect(device)); }), CastError::timeout());
  EXPECT_EQ(session->connectionState(), ConnectionState::failed(device, CastError::timeout()));
  EXPECT_TRUE(session->client());
  loop.run(session->disconnect());
  EXPECT_FALSE(session->client());
  EXPECT_EQ(session->connectionState(), ConnectionState::disconnected());
  // The receiver reads on its own thread, so the message may arrive after disconnect() has
  // returned.
  ASSERT_TRUE(receiver.waitForType("CLOSE"));
}

// The first connect is held at its status request while a second one takes over. The first must
// end with an exception, but observers must not see a failed state for it.
TEST_F(CastSessionTest, AnOverlappingConnectOvertakesTheFirstWithoutAFailedState) {
  auto session = makeSession();
  const auto device = receiver.device();
  receiver.setReplyDelay(std::chrono::milliseconds(150));
  std::exception_ptr first;
  bool firstEnded = false;
  quillmere::platform::spawn(loop.executor(), [&]() -> asio::awaitable<void> {
    try {
      co_await session->connect(device);
    } catch (...) {
      first = std::current_exception();
    }
    firstEnded = true;
  });
  ASSERT_TRUE(loop.runUntil([&] { return receiver.countOf("GET_STATUS") == 1; }));
  // Affects only later requests. The receiver picks the delay under the same lock with which it
  // records a request, so once GET_STATUS is counted its 150 ms are settled.
  receiver.setReplyDelay(std::chrono::milliseconds(0));
  loop.run(session->connect(device));
  ASSERT_TRUE(loop.runUntil([&] { return firstEnded; }));
  EXPECT_TRUE(first);
  for (const auto& state : states) EXPECT_NE(state.kind(), ConnectionState::Case::failed);
  EXPECT_EQ(session->connectionState(), ConnectionState::connected(device));
  EXPECT_EQ(receiver.acceptedCount(), 2);
  loop.run(session->disconnect());
}

// STOP must be sent before CLOSE, while the connection can still carry it. The platform CLOSE
// alone is expected, with none to transport-1.
TEST_F(CastSessionTest, DisconnectWithStopApplicationStopsTheAttachedApplicationFirst) {
  auto session = makeSession();
  loop.run(session->connect(receiver.device()));
  loop.run(session->load(song()));
  receiver.clearLog();
  loop.run(session->disconnect(true));
  ASSERT_TRUE(receiver.waitForType("CLOSE"));
  EXPECT_THAT(receiver.log(), ElementsAre("receiver-0 STOP", "receiver-0 CLOSE"));
  EXPECT_FALSE(receiver.applicationRunning());
}

}  // namespace
}  // namespace corvane
