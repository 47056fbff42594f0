/*
 * Runs a real CastClient against a FakeReceiver on the loopback address and checks both sides:
 * what the client reports and what arrives on the wire. The client works on the runtime's
 * background executor, while the test's own coroutines run on a TestLoop, so results are awaited
 * with loop.run or polled with runUntil. Most of the failure tests follow one pattern: tell the
 * receiver how to misbehave, wait until a request has reached it, then trigger the event and look
 * at the error, the state and the streams.
 */
#include "corvane/client/CastClient.hpp"
#include "corvane/client/ReceiverController.hpp"
#include "corvane/tests/support/FakeReceiver.hpp"
#include "corvane/tests/support/TestLoop.hpp"
#include "corvane/transport/NetworkTransport.hpp"
#include "corvane/wire/CastNamespace.hpp"
#include "platform/runtime/Runtime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::FakeReceiver;
using testing::TestLoop;
using ::testing::ElementsAre;
using State = CastClient::State;

// Gives each test its own runtime, loop and receiver, so request ids and the receiver's log start
// afresh.
class CastClientTest : public ::testing::Test {
 protected:
  // Only builds the client; a test calls connect() itself, after setting up the receiver or the
  // recording it needs.
  std::shared_ptr<CastClient> makeClient(CastClient::Configuration configuration = {}) {
    return CastClient::make(runtime.backgroundExecutor(), "127.0.0.1", receiver.port(), "sender-0", configuration);
  }

  // Every state the client reports, read on the test loop.
  std::vector<State> states;
  // Subscribes before it returns and leaves a reader running on the loop. Called ahead of
  // connect(), it therefore catches the initial disconnected state too. The states arrive later
  // than the calls that cause them, so tests poll the vector with runUntil.
  void recordStates(const std::shared_ptr<CastClient>& client) {
    // The outer lambda takes its values as parameters because a coroutine copies those into its
    // frame, whereas captures stay in the lambda object.
    loop.run([](std::shared_ptr<CastClient> client, std::vector<State>* states, asio::any_io_executor loop) -> asio::awaitable<void> {
      auto stream = co_await client->stateUpdates();
      quillmere::platform::spawn(loop, [stream = std::move(stream), states]() mutable -> asio::awaitable<void> {
        while (auto state = co_await stream.next()) states->push_back(*state);
      });
    }(client, &states, loop.executor()));
  }

  // Declared before the loop and the receiver, so destroyed after them: the executor given to the
  // clients outlives both.
  quillmere::platform::Runtime runtime{2, 1};
  TestLoop loop;
  FakeReceiver receiver;
};

// The CONNECT frame byte for byte, written out here rather than with the codec, so
// the client and the fake receiver cannot share a framing mistake.
Bytes goldenConnectFrame() {
  const std::string payload =
      R"({"origin":{},"senderInfo":{"browserVersion":"44.0.2403.30","connectionType":1,"platform":4,)"
      R"("sdkType":2,"version":"15.605.1.3"},"type":"CONNECT","userAgent":"Corvane/1.0"})";
  std::string body;
  // Appends one length-prefixed field: the tag byte, the length as a varint, then the text.
  auto field = [&body](char tag, const std::string& text) {
    body += tag;
    std::size_t length = text.size();
    while (length >= 0x80) {
      // The low seven bits go first, with the high bit set while more follow. A length of 170
      // becomes AA 01: 170 & 7F is 2A, with the high bit AA, and 170 >> 7 is 1.
      body += char((length & 0x7F) | 0x80);
      length >>= 7;
    }
    body += char(length);
    body += text;
  };
  // The explicit length of 2 keeps the zero byte, at which a plain C string would end.
  body += std::string("\x08\x00", 2);
  field(0x12, "sender-0");
  field(0x1a, "receiver-0");
  field(0x22, "urn:x-cast:com.google.cast.tp.connection");
  body += std::string("\x28\x00", 2);
  field(0x32, payload);
  // The prefix is the body's size in four bytes, highest first, not counting the prefix itself:
  // 241 bytes give 00 00 00 F1.
  Bytes frame{std::uint8_t(body.size() >> 24), std::uint8_t(body.size() >> 16), std::uint8_t(body.size() >> 8),
              std::uint8_t(body.size())};
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

TEST_F(CastClientTest, ConnectSendsOneConnectToThePlatformReceiverAndReportsItsStates) {
  auto client = makeClient();
  recordStates(client);
  loop.run(client->connect());
  // connect() has already opened this virtual connection, so asking again must not send a second
  // CONNECT.
  loop.run(client->openVirtualConnection("receiver-0"));
  loop.run(client->connect());  // already connected: nothing happens
  ASSERT_TRUE(loop.runUntil([&] { return states.size() >= 3; }));
  EXPECT_THAT(states, ElementsAre(State::disconnected(), State::connecting(), State::connected()));

  ASSERT_TRUE(receiver.waitForType("CONNECT"));
  const auto received = receiver.received();
  // A repeated CONNECT from either extra call would show up here as a second message.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].frame, goldenConnectFrame());
  EXPECT_EQ(received[0].text(),
            R"({"origin":{},"senderInfo":{"browserVersion":"44.0.2403.30","connectionType":1,"platform":4,)"
            R"("sdkType":2,"version":"15.605.1.3"},"type":"CONNECT","userAgent":"Corvane/1.0"})");
  // One accepted socket shows that the second connect() did not dial again.
  EXPECT_EQ(receiver.acceptedCount(), 1);
  loop.run(client->disconnect());
}

TEST_F(CastClientTest, HeartbeatDropsASilentReceiverJustAfterTheLimitAndKeepsAnAnsweringOne) {
  CastClient::Configuration configuration;
  configuration.heartbeatInterval = std::chrono::milliseconds(40);
  configuration.heartbeatTimeout = std::chrono::milliseconds(200);

  // A receiver that answers the PINGs stays, well past the limit.
  auto answered = makeClient(configuration);
  loop.run(answered->connect());
  // Three times the 200 ms limit, so only the answers to the PINGs can have kept the connection
  // up.
  loop.runFor(std::chrono::milliseconds(600));
  EXPECT_EQ(loop.run(answered->state()), State::connected());
  loop.run(answered->disconnect());

  receiver.setSilent(true);
  auto client = makeClient(configuration);
  recordStates(client);
  // Taken before connect(), so the measured time includes connecting and cannot come out shorter
  // than the silence itself.
  const auto start = std::chrono::steady_clock::now();
  loop.run(client->connect());
  ASSERT_TRUE(loop.runUntil([&] { return states.back().kind() == State::Case::closed; }));
  const auto after = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(states.back(), State::closed(CastError::heartbeatTimeout()));
  // The first tick more than 200 ms after the connection's last bytes: 240 ms.
  EXPECT_GE(after, std::chrono::milliseconds(200));
  // The upper bound leaves about 200 ms of slack over the expected 240 ms for a busy machine.
  EXPECT_LT(after, std::chrono::milliseconds(450));
  std::size_t pings = 0;
  for (const auto& message : receiver.received()) pings += message.type() == "PING";
  EXPECT_GE(pings, 4u);
}

TEST_F(CastClientTest, ReceiverStatusRequestIsMatchedByItsIdAndUpdatesTheClientFirst) {
  auto client = makeClient();
  loop.run(client->connect());
  receiver.startApplication();
  auto status = loop.run(client->receiver().getStatus());
  ASSERT_TRUE(status.application(CastAppID::defaultMediaReceiver));
  // The client's own status is already the new one when the request returns, so a caller never
  // sees the reply ahead of the client.
  EXPECT_EQ(loop.run(client->receiverStatus()), status);
  EXPECT_EQ(receiver.lastMessage()->text(), R"({"requestId":1,"type":"GET_STATUS"})");
  // A level above 1 is clamped before it is sent: 1.5 goes out as 1. The request id moves on from
  // 1 to 2.
  auto again = loop.run(client->receiver().setVolume(1.5));
  EXPECT_EQ(receiver.lastMessage()->text(), R"({"requestId":2,"type":"SET_VOLUME","volume":{"level":1}})");
  EXPECT_EQ(again.volume->level, 1);
  loop.run(client->disconnect());
}

TEST_F(CastClientTest, MalformedFrameFailsEveryWaitingRequestWithTheSameError) {
  auto client = makeClient();
  recordStates(client);
  loop.run(client->connect());
  // The first request is left hanging so that it is still waiting when the reply to the second one
  // breaks the connection.
  receiver.setUnanswered({"GET_STATUS"});
  receiver.setMalformedReplyTo("GET_APP_AVAILABILITY");
  auto messages = loop.run(client->messages());

  std::vector<std::exception_ptr> failures(2);
  bool ended = false;
  // The failure slot and the request are parameters, so they live in the coroutine's frame after
  // this call has returned.
  auto waitFor = [](std::exception_ptr* failure, auto request) -> asio::awaitable<void> {
    try {
      co_await std::move(request);
    } catch (...) {
      *failure = std::current_exception();
    }
  };
  // Held in a variable because the requests are member coroutines, which use the controller until
  // they end.
  auto receiverController = client->receiver();
  quillmere::platform::spawn(loop.executor(), waitFor(&failures[0], receiverController.getStatus()));
  // Waits until GET_STATUS is on the wire; otherwise the malformed reply could come before the
  // first request was waiting.
  ASSERT_TRUE(loop.runUntil([&] { return receiver.countOf("GET_STATUS") == 1; }));
  quillmere::platform::spawn(loop.executor(), waitFor(&failures[1], receiverController.availability({"CC1AD845"})));
  quillmere::platform::spawn(loop.executor(), [&]() -> asio::awaitable<void> {
    // Discards whatever arrives; only the end of the stream matters, since a broken connection has
    // to end it as well.
    while (co_await messages.next()) {
    }
    ended = true;
  });
  ASSERT_TRUE(loop.runUntil([&] { return failures[0] && failures[1] && ended; }));

  // Turns the stored exception back into a value that can be compared. Anything other than a
  // CastError escapes and fails the test.
  auto errorOf = [](std::exception_ptr failure) -> CastError {
    try {
      std::rethrow_exception(failure);
    } catch (const CastError& error) {
      return error;
    }
  };
  const auto error = errorOf(failures[0]);
  EXPECT_EQ(error.kind(), CastError::Kind::malformedMessage);
  EXPECT_EQ(errorOf(failures[1]), error);
  EXPECT_EQ(states.back(), State::closed(error));
}

TEST_F(CastClientTest, CloseFromThePlatformReceiverIsYieldedThenEndsTheConnection) {
  auto client = makeClient();
  recordStates(client);
  loop.run(client->connect());
  // Subscribed before the CLOSE is sent, so the stream cannot miss it.
  auto messages = loop.run(client->messages(CastNamespace::connection));
  receiver.sendPlatformClose();
  auto close = loop.run(messages.next());
  ASSERT_TRUE(close);
  EXPECT_EQ(close->type(), "CLOSE");
  EXPECT_EQ(close->sourceID(), "receiver-0");
  // The CLOSE itself is delivered first and the stream ends after it, so a reader can see why the
  // connection went away.
  EXPECT_FALSE(loop.run(messages.next()));
  ASSERT_TRUE(loop.runUntil([&] { return states.back().kind() == State::Case::closed; }));
  EXPECT_EQ(states.back(), State::closed(CastError::connectionFailed("Connection closed by device")));
  // A closed client refuses a new request with an error instead of leaving it to wait.
  EXPECT_THROW(loop.run(client->receiver().getStatus()), CastError);
}

TEST_F(CastClientTest, DisconnectClosesOnlyThePlatformConnectionAndFailsWaitingRequests) {
  auto client = makeClient();
  loop.run(client->connect());
  // A second virtual connection, there to show in the log below that disconnect() sends it no
  // CLOSE of its own.
  loop.run(client->openVirtualConnection("transport-9"));
  receiver.setUnanswered({"GET_STATUS"});
  std::exception_ptr failure;
  quillmere::platform::spawn(loop.executor(), [&, receiverController = client->receiver()]() mutable -> asio::awaitable<void> {
    try {
      co_await receiverController.getStatus();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  // disconnect() has to find the request waiting, so the test goes on only when the receiver has
  // it.
  ASSERT_TRUE(loop.runUntil([&] { return receiver.countOf("GET_STATUS") == 1; }));
  loop.run(client->disconnect());
  ASSERT_TRUE(loop.runUntil([&] { return failure != nullptr; }));
  EXPECT_THROW(std::rethrow_exception(failure), CastError);
  // Closed without an error: the state tells a requested disconnect from a failed connection.
  EXPECT_EQ(loop.run(client->state()), State::closed());
  ASSERT_TRUE(receiver.waitForType("CLOSE"));
  EXPECT_THAT(receiver.log(), ElementsAre("receiver-0 CONNECT", "transport-9 CONNECT", "receiver-0 GET_STATUS",
                                          "receiver-0 CLOSE"));
  EXPECT_EQ(receiver.lastMessage()->text(), R"({"type":"CLOSE"})");
}

TEST_F(CastClientTest, UnansweredRequestTimesOutAndItsLateReplyOnlyReachesTheStreams) {
  CastClient::Configuration configuration;
  configuration.requestTimeout = std::chrono::milliseconds(100);
  auto client = makeClient(configuration);
  loop.run(client->connect());
  // The reply comes 250 ms after the request, about 150 ms after the request has given up at 100
  // ms.
  receiver.setReplyDelay(std::chrono::milliseconds(250));
  // Opened before the request, so the late reply is buffered here even while nobody reads.
  auto messages = loop.run(client->messages(CastNamespace::receiver));
  try {
    loop.run(client->receiver().getStatus());
    FAIL() << "no time-out";
  } catch (const CastError& error) {
    EXPECT_EQ(error, CastError::timeout());
  }
  auto late = loop.run(messages.next());
  ASSERT_TRUE(late);
  // The id of the timed-out request: its reply no longer has a waiter but is still passed on to
  // the streams.
  EXPECT_EQ(late->requestID(), 1);
  EXPECT_EQ(loop.run(client->state()), State::connected());
  loop.run(client->disconnect());
}

TEST_F(CastClientTest, ACancelledRequestEndsAtOnceWithTheCancellation) {
  auto client = makeClient();
  loop.run(client->connect());
  receiver.setUnanswered({"GET_STATUS"});
  std::exception_ptr failure;
  bool ended = false;
  // The controller is moved into the lambda so that it lives as long as the request made from it.
  auto task = quillmere::platform::spawn(loop.executor(), [&, receiverController = client->receiver()]() mutable -> asio::awaitable<void> {
    try {
      co_await receiverController.getStatus();
    } catch (...) {
      failure = std::current_exception();
    }
    ended = true;
  });
  // Cancelling only after the request was sent tests the wait for the reply, not a request that
  // never started.
  ASSERT_TRUE(loop.runUntil([&] { return receiver.countOf("GET_STATUS") == 1; }));
  task.cancel();
  ASSERT_TRUE(loop.runUntil([&] { return ended; }, std::chrono::seconds(2)));  // long before the 15 s time-out
  try {
    std::rethrow_exception(failure);
  } catch (const asio::system_error& error) {
    // Cancellation surfaces as asio's own error, not as a CastError, so callers can tell it from a
    // failed request.
    EXPECT_EQ(error.code(), asio::error::operation_aborted);
  }
  // With answers switched on again, a new request on the same connection shows that the cancelled
  // one left nothing blocked.
  receiver.setUnanswered({});
  const auto status = loop.run(client->receiver().getStatus());  // the connection goes on
  EXPECT_EQ(loop.run(client->receiverStatus()), status);
  loop.run(client->disconnect());
}

}  // namespace
}  // namespace corvane
