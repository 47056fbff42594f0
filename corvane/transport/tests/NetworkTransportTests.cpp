#include "corvane/transport/NetworkTransport.hpp"
#include "corvane/transport/tests/TlsTestServer.hpp"
#include "corvane/wire/CastError.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::TlsTestServer;
using Stream = TlsTestServer::TlsStream;

// Two threads run the io_context, as in the application, so the transport's strand
// really is crossed by other threads; the test's own coroutines share one strand.
class NetworkTransportTest : public ::testing::Test {
 protected:
  // The work guard keeps io_.run() from returning while nothing is queued yet. The threads start
  // in the body, when every member they could reach has been constructed.
  NetworkTransportTest() : guard_(io_.get_executor()) {
    for (auto& thread : threads_) thread = std::thread([this] { io_.run(); });
  }
  // Both threads must be joined before the members are destroyed: they still use io_, and
  // destroying a joinable std::thread ends the program. stop() makes run() return even if handlers
  // are still waiting.
  ~NetworkTransportTest() override {
    guard_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }

  // Runs the body on the test strand and hands its result to the test thread. use_future also
  // carries an exception across, so get() rethrows whatever the body threw. Since this call
  // blocks, a body may refer to locals of the test. It must not be called from a worker thread,
  // which it would hold up.
  template <typename T>
  T run(asio::awaitable<T> body) {
    auto future = asio::co_spawn(test_, std::move(body), asio::use_future);
    if (future.wait_for(20s) != std::future_status::ready) ADD_FAILURE() << "test coroutine did not finish";
    return future.get();
  }

  std::shared_ptr<NetworkTransport> transportTo(std::uint16_t port, NetworkTransport::Timing timing = {}) {
    return NetworkTransport::make(io_.get_executor(), "127.0.0.1", port, timing);
  }

  // Suspends the coroutine rather than blocking a thread, so the strand stays free for the other
  // coroutines of the test while one of them polls.
  asio::awaitable<void> sleep(std::chrono::milliseconds duration) {
    asio::steady_timer timer(test_, duration);
    co_await timer.async_wait(asio::use_awaitable);
  }

  // Polls until the server has taken a TCP connection. With a silent server the TLS handshake then
  // stays unanswered, so an open() in progress is known to be pending when this returns.
  asio::awaitable<void> waitForAccept(const TlsTestServer& server) {
    while (server.acceptedCount() == 0) co_await sleep(5ms);
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  // Coroutines spawned here, and their completion handlers, never run at the same time. That is
  // why the tests can share plain counters and optionals without a lock.
  asio::strand<asio::io_context::executor_type> test_ = asio::make_strand(io_);
  std::thread threads_[2];
};

// Reads the stream to its end; a failure is returned as its text instead.
struct Drained {
  Bytes bytes;
  std::vector<std::size_t> chunkSizes;
  // Stays empty when the stream ended normally. Chunks that arrived before a failure are kept in
  // the other two fields.
  std::optional<std::string> failure;
};

// next() gives an empty optional at the end of the stream, which ends the loop. The transport is
// held by reference and must outlive the coroutine.
asio::awaitable<Drained> drain(CastTransport& transport) {
  Drained drained;
  try {
    while (auto chunk = co_await transport.inbound().next()) {
      drained.chunkSizes.push_back(chunk->size());
      drained.bytes.insert(drained.bytes.end(), chunk->begin(), chunk->end());
    }
  } catch (const CastError& error) {
    drained.failure = error.errorDescription();
  } catch (const std::exception& error) {
    drained.failure = error.what();
  }
  co_return drained;
}

// A null pointer means that open() succeeded. Cancellation arrives as an asio error with
// operation_aborted, not as a CastError, and gets a fixed word so tests need not depend on the
// platform's text. Exceptions of other types pass on to the caller.
std::string openFailure(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const CastError& error) {
    return error.errorDescription();
  } catch (const asio::system_error& error) {
    return error.code() == asio::error::operation_aborted ? "cancelled" : error.what();
  }
  return "(opened)";
}

// Turns the outcome of open() into a value, so an expected failure doesn't end the calling
// coroutine.
asio::awaitable<std::string> tryOpen(CastTransport& transport) {
  std::exception_ptr failure;
  try {
    co_await transport.open();
  } catch (...) {
    failure = std::current_exception();
  }
  co_return openFailure(failure);
}

// Makes test data in which shifted bytes show up. The term i >> 8 keeps it from repeating every
// 256 bytes: with seed 7, byte 0 is 7 and byte 1 is 38, while byte 256 is 7 + 7936 + 1, which is 8
// after the cast.
Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 8));
  return bytes;
}

TEST_F(NetworkTransportTest, HandshakesWithASelfSignedReceiverAndCarriesBytesBothWays) {
  std::promise<Bytes> serverGot;
  TlsTestServer server(io_, [&](Stream& stream) -> asio::awaitable<void> {
    Bytes hello(5);
    co_await asio::async_read(stream, asio::buffer(hello), asio::use_awaitable);
    serverGot.set_value(hello);
    // The temporary string lives until the whole co_await expression is finished, so the buffer
    // stays valid throughout the write.
    co_await asio::async_write(stream, asio::buffer(std::string("world")), asio::use_awaitable);
    // A regular TLS close, which the client must see as a normal end of its stream.
    co_await stream.async_shutdown(asio::use_awaitable);
  });
  auto transport = transportTo(server.port());
  // The lambda is called at once, and its captures live in the temporary closure. The closure
  // lasts until the end of this statement, and run() returns only after the coroutine has
  // finished, so the captures stay valid.
  const Drained drained = run([&]() -> asio::awaitable<Drained> {
    co_await transport->open();
    // A second open() on an open transport returns at once.
    co_await transport->open();
    co_await transport->send(Bytes(std::string_view("hello").begin(), std::string_view("hello").end()));
    co_return co_await drain(*transport);
  }());
  EXPECT_EQ(serverGot.get_future().get(), (Bytes{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(drained.bytes, (Bytes{'w', 'o', 'r', 'l', 'd'}));
  EXPECT_FALSE(drained.failure);
}

TEST_F(NetworkTransportTest, LargeInboundDataArrivesInBoundedChunksThenTheStreamEnds) {
  const Bytes sent = pattern(300000, 7);
  TlsTestServer server(io_, [&](Stream& stream) -> asio::awaitable<void> {
    co_await asio::async_write(stream, asio::buffer(sent), asio::use_awaitable);
    // The receiver ends its side without a TLS close: still a normal end.
    stream.lowest_layer().close();
  });
  auto transport = transportTo(server.port());
  const Drained drained = run([&]() -> asio::awaitable<Drained> {
    co_await transport->open();
    co_await sleep(100ms);  // lets everything wait at once, so reads fill their buffer
    co_return co_await drain(*transport);
  }());
  // The message is evaluated only when the check fails, and then failure holds a text to
  // dereference.
  EXPECT_FALSE(drained.failure) << *drained.failure;
  EXPECT_EQ(drained.bytes, sent);
  // 300000 bytes in chunks of at most 65536 need at least five, since four hold only 262144.
  EXPECT_GT(drained.chunkSizes.size(), 4u);
  for (auto size : drained.chunkSizes) EXPECT_LE(size, NetworkTransport::maximumChunk);
}

// Starts 40 sends without waiting for one another. Their order on the wire is left open, but the
// bytes of two blocks must not mix.
TEST_F(NetworkTransportTest, SendsInFlightTogetherEachGoOutWhole) {
  constexpr int blockCount = 40;
  constexpr std::size_t blockSize = 3000;
  std::promise<Bytes> serverGot;
  TlsTestServer server(io_, [&](Stream& stream) -> asio::awaitable<void> {
    // The read completes only with all 40 * 3000 = 120000 bytes, so the later split into blocks
    // has no partial piece.
    Bytes all(blockCount * blockSize);
    co_await asio::async_read(stream, asio::buffer(all), asio::use_awaitable);
    serverGot.set_value(all);
  });
  auto transport = transportTo(server.port());
  run([&]() -> asio::awaitable<void> {
    co_await transport->open();
    // Shared ownership keeps the counter alive for the last handler. The handler counts failed
    // sends too, so the waiting loop ends either way.
    auto remaining = std::make_shared<int>(blockCount);
    for (int block = 0; block < blockCount; ++block) {
      asio::co_spawn(test_, transport->send(pattern(blockSize, static_cast<std::uint8_t>(block))),
                     [remaining](std::exception_ptr) { --*remaining; });
    }
    while (*remaining > 0) co_await sleep(5ms);
  }());
  const Bytes all = serverGot.get_future().get();
  // Each block starts with its own seed, 0 to 39, so no two patterns are equal. A piece with mixed
  // bytes would match none, and 40 different matches among 40 pieces mean that each block arrived
  // whole and exactly once.
  std::set<int> seen;
  for (int index = 0; index < blockCount; ++index) {
    const Bytes piece(all.begin() + index * blockSize, all.begin() + (index + 1) * blockSize);
    for (int block = 0; block < blockCount; ++block)
      if (piece == pattern(blockSize, static_cast<std::uint8_t>(block))) seen.insert(block);
  }
  EXPECT_EQ(seen.size(), std::size_t(blockCount));
}

TEST_F(NetworkTransportTest, ARefusedPortFailsAtOnceNotAtTheLimit) {
  std::uint16_t port;
  {
    // Port 0 lets the system pick a free port. The acceptor is closed at the end of this block,
    // which leaves a port number with no listener behind it.
    asio::ip::tcp::acceptor probe(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = probe.local_endpoint().port();
  }
  // The limit of 60 seconds is longer than the 20 seconds run() allows, so waiting for it instead
  // of reporting the refusal would fail the test.
  auto transport = transportTo(port, {.connectTimeout = 60s});
  EXPECT_EQ(run(tryOpen(*transport)), "Connection failed: Connection refused");
  // The failure of open() also ends the inbound stream, so a reader learns the same reason.
  EXPECT_EQ(run(drain(*transport)).failure, "Connection failed: Connection refused");
}

TEST_F(NetworkTransportTest, AStalledHandshakeFailsAtTheOpenLimit) {
  auto server = TlsTestServer::silent(io_);
  auto transport = transportTo(server->port(), {.connectTimeout = 300ms});
  EXPECT_EQ(run(tryOpen(*transport)), "Connection failed: Connection timed out");
  // The accepted connection shows that TCP was established, so the limit ran out during the
  // handshake. This is how the test proves that connectTimeout covers both phases.
  EXPECT_EQ(server->acceptedCount(), 1);
  EXPECT_EQ(run(drain(*transport)).failure, "Connection failed: Connection timed out");
  EXPECT_EQ(run(tryOpen(*transport)), "Connection failed: Transport cannot be reopened");
}

TEST_F(NetworkTransportTest, CloseFromEveryState) {
  TlsTestServer server(io_, [](Stream& stream) -> asio::awaitable<void> {
    Bytes sink(1);
    std::error_code ignored;
    // The client sends nothing, so this read holds the connection open until the client ends it.
    // redirect_error turns that end into an error code instead of an exception.
    co_await asio::async_read(stream, asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ignored));
  });
  auto silent = TlsTestServer::silent(io_);

  // Idle: the transport is spent; its stream ends without error.
  auto idle = transportTo(server.port());
  idle->close();
  EXPECT_EQ(run(tryOpen(*idle)), "Connection failed: Transport cannot be reopened");
  EXPECT_EQ(run(drain(*idle)).failure, std::nullopt);

  // Opening: the waiting open() fails, the stream ends without error.
  auto opening = transportTo(silent->port(), {.connectTimeout = 30s});
  const auto [openResult, openingDrained] = run([&]() -> asio::awaitable<std::pair<std::string, Drained>> {
    auto result = std::make_shared<std::optional<std::string>>();
    // The result is set by the completion handler on the same strand as the polling loop below. An
    // empty optional means that open() is still waiting.
    asio::co_spawn(test_, tryOpen(*opening), [result](std::exception_ptr, std::string text) { *result = text; });
    co_await waitForAccept(*silent);
    opening->close();
    while (!*result) co_await sleep(5ms);
    Drained drained = co_await drain(*opening);
    co_return std::make_pair(**result, drained);
  }());
  EXPECT_EQ(openResult, "Connection failed: Connection closed");
  EXPECT_EQ(openingDrained.failure, std::nullopt);

  // Open: the stream ends without error and sending fails; closing twice is harmless.
  auto open = transportTo(server.port());
  const auto [sendFailure, openDrained] = run([&]() -> asio::awaitable<std::pair<std::string, Drained>> {
    co_await open->open();
    open->close();
    open->close();
    std::string failure = "(sent)";
    try {
      co_await open->send(Bytes(1, 0x01));
    } catch (const CastError& error) {
      failure = error.errorDescription();
    }
    Drained drained = co_await drain(*open);
    co_return std::make_pair(failure, drained);
  }());
  // rfind with start position 0 matches only at the beginning of the text. Just the kind of
  // failure is fixed here, not the wording that follows it.
  EXPECT_EQ(sendFailure.rfind("Connection failed: ", 0), 0u) << sendFailure;
  EXPECT_EQ(openDrained.failure, std::nullopt);
  EXPECT_EQ(run(tryOpen(*open)), "Connection failed: Transport cannot be reopened");
}

TEST_F(NetworkTransportTest, ReleasingAnOpenTransportEndsItsConnection) {
  std::promise<void> serverSawEnd;
  TlsTestServer server(io_, [&](Stream& stream) -> asio::awaitable<void> {
    Bytes sink(1);
    std::error_code error;
    co_await asio::async_read(stream, asio::buffer(sink), asio::redirect_error(asio::use_awaitable, error));
    serverSawEnd.set_value();
  });
  auto transport = transportTo(server.port());
  run(transport->open());
  // This drops the test's only reference while the connection is open. If something inside kept
  // the connection alive, the server's read would stay pending and the wait below would time out.
  transport.reset();
  EXPECT_EQ(serverSawEnd.get_future().wait_for(10s), std::future_status::ready);
}

TEST_F(NetworkTransportTest, CancellingTheWaitingOpenEndsOpeningWithTheCancellation) {
  auto silent = TlsTestServer::silent(io_);
  auto transport = transportTo(silent->port(), {.connectTimeout = 30s});
  const auto [result, drained] = run([&]() -> asio::awaitable<std::pair<std::string, Drained>> {
    // The signal must outlive the operation bound to its slot. The loop below waits for the
    // outcome before this coroutine, and the signal with it, goes away.
    asio::cancellation_signal signal;
    auto outcome = std::make_shared<std::optional<std::string>>();
    asio::co_spawn(test_, transport->open(),
                   asio::bind_cancellation_slot(signal.slot(), [outcome](std::exception_ptr failure) {
                     *outcome = openFailure(failure);
                   }));
    co_await waitForAccept(*silent);
    // Coroutines started with co_spawn respond to terminal cancellation by default, so no further
    // setup is needed.
    signal.emit(asio::cancellation_type::terminal);
    while (!*outcome) co_await sleep(5ms);
    Drained drained = co_await drain(*transport);
    co_return std::make_pair(**outcome, drained);
  }());
  EXPECT_EQ(result, "cancelled");
  // Unlike close(), which ends the stream without error, a cancelled open() leaves a failure for
  // the reader. Its text is not fixed here.
  EXPECT_TRUE(drained.failure);
  EXPECT_EQ(run(tryOpen(*transport)), "Connection failed: Transport cannot be reopened");
}

TEST_F(NetworkTransportTest, ASecondOpenWhileOpeningFailsAndTheFirstCompletes) {
  TlsTestServer server(io_, [](Stream& stream) -> asio::awaitable<void> {
    Bytes sink(1);
    std::error_code ignored;
    co_await asio::async_read(stream, asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ignored));
  });
  auto transport = transportTo(server.port());
  const auto [first, second] = run([&]() -> asio::awaitable<std::pair<std::string, std::string>> {
    auto firstResult = std::make_shared<std::optional<std::string>>();
    asio::co_spawn(test_, tryOpen(*transport), [firstResult](std::exception_ptr, std::string text) {
      *firstResult = text;
    });
    std::string secondResult = co_await tryOpen(*transport);
    while (!*firstResult) co_await sleep(5ms);
    co_return std::make_pair(**firstResult, secondResult);
  }());
  EXPECT_EQ(first, "(opened)");
  // The refusal has the same text as for a spent transport, yet it must leave the first attempt
  // undisturbed. Only an open() on a transport that is already open succeeds again.
  EXPECT_EQ(second, "Connection failed: Transport cannot be reopened");
}

TEST_F(NetworkTransportTest, ConnectsByHostNameAndByResolvedService) {
  TlsTestServer server(io_, [](Stream& stream) -> asio::awaitable<void> {
    Bytes sink(1);
    std::error_code ignored;
    co_await asio::async_read(stream, asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ignored));
  });
  // "localhost" may name ::1 first, where nothing listens: the next address is tried.
  auto byName = NetworkTransport::make(io_.get_executor(), "localhost", server.port());
  EXPECT_EQ(run(tryOpen(*byName)), "(opened)");

  NetworkEndpoint::Service service{"Kitchen", "_googlecast._tcp", "local.", std::nullopt,
                                   NetworkEndpoint::HostPort{"127.0.0.1", server.port()}};
  NetworkTransport resolved(io_.get_executor(), NetworkEndpoint::service(service));
  EXPECT_EQ(run(tryOpen(resolved)), "(opened)");
  resolved.close();

  // Without a resolved address there is nothing to connect to, so open() must report that as a
  // connection failure.
  service.resolved.reset();
  NetworkTransport unresolved(io_.get_executor(), NetworkEndpoint::service(service));
  EXPECT_EQ(run(tryOpen(unresolved)), "Connection failed: The service has no resolved address");
}

// The limit is cut to whole seconds, not rounded, and then clamped: 2900 ms gives 2 s, 500 ms
// gives 0 and is raised to 1 s, and 300 s is lowered to 120 s.
TEST(NetworkTransportTiming, TcpLimitIsTheWholeSecondsOfTheOpenLimitWithinBounds) {
  EXPECT_EQ(NetworkTransport::tcpConnectionTimeout(500ms), 1s);
  EXPECT_EQ(NetworkTransport::tcpConnectionTimeout(10s), 10s);
  EXPECT_EQ(NetworkTransport::tcpConnectionTimeout(2900ms), 2s);
  EXPECT_EQ(NetworkTransport::tcpConnectionTimeout(300s), 120s);
  EXPECT_EQ(NetworkTransport::Timing{}.connectTimeout, 10s);
  EXPECT_EQ(NetworkTransport::Timing{}.keepAliveIdle, 10s);
}

// Port 0 and an omitted port both give 8009. A service whose last field, the resolved address, is
// empty has no address to connect to.
TEST(NetworkEndpoint, RefusedPortBecomesTheDefault) {
  EXPECT_EQ(NetworkEndpoint::hostPort("h", 0).asHostPort()->port, 8009);
  EXPECT_EQ(NetworkEndpoint::hostPort("h").asHostPort()->port, 8009);
  NetworkEndpoint::Service service{"X", "_googlecast._tcp", "local.", std::nullopt, std::nullopt};
  EXPECT_FALSE(NetworkEndpoint::service(service).connectAddress());
}

}  // namespace
}  // namespace corvane
