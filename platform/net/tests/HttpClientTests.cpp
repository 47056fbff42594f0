/*
 * Exercises HttpClient end to end against a local HTTP server whose routes each play one kind of
 * peer: normal, silent, endless, oversized or redirecting. The fixture owns the server, the
 * runtime and a client, while each test drives its requests from io_contexts of its own, as an
 * outside caller would. Failures are compared by HttpError kind. Tests on timing pair a short
 * limit or an early cancel with a server that would go on much longer, so a request that ended for
 * the wrong reason shows up as a wrong kind or a late finish.
 */
#include "platform/net/HttpClient.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/net/tests/TestHttpServer.hpp"
#include "platform/runtime/TaskHandle.hpp"

namespace quillmere::platform {
namespace {

using namespace std::chrono_literals;
using testing::TestHttpServer;
using Kind = HttpError::Kind;
using Socket = TestHttpServer::Socket;
using Request = TestHttpServer::Request;

// Runs one operation on an io_context on the test thread, as a caller on the
// main thread would, and gives its result or rethrows its failure.
template <typename T>
T await(asio::awaitable<T> operation) {
  // The context lives only for this operation: run() returns once the coroutine has finished and
  // its completion handler has run. On failure the handler gets a placeholder value, which is
  // ignored, and the rethrow comes before result is read because result is then empty.
  asio::io_context context;
  std::optional<T> result;
  std::exception_ptr failure;
  asio::co_spawn(context, std::move(operation), [&](std::exception_ptr error, T value) {
    failure = error;
    if (!error) result = std::move(value);
  });
  context.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// Gives nullopt when the operation succeeds. An exception other than HttpError is not caught and
// fails the test.
template <typename T>
std::optional<Kind> failureKind(asio::awaitable<T> operation, std::string* message = nullptr) {
  try {
    await(std::move(operation));
  } catch (const HttpError& error) {
    if (message) *message = error.what();
    return error.kind();
  }
  return std::nullopt;
}

std::string text(const Bytes& bytes) { return std::string(asText(bytes)); }
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The strings are taken by value because the routes return this coroutine before it runs;
// references to their temporaries would dangle by then. Each line in headers must bring its own
// "\r\n", as the Content-Length line follows directly.
asio::awaitable<void> answer(Socket& socket, std::string statusLine, std::string headers,
                             std::string body) {
  co_await TestHttpServer::write(socket, "HTTP/1.1 " + statusLine + "\r\n" + headers + "Content-Length: " +
                                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

// Members are destroyed in reverse order, so the client goes first and ends its requests while the
// runtime and the server still exist.
class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() {
    // Tests talk to 127.0.0.1 only: a proxy from the environment must not take them.
    ::setenv("no_proxy", "*", 1);
    ::setenv("NO_PROXY", "*", 1);
    server.route("/hello", [](Socket& s, const Request&) {
      // The extra spaces around the value are deliberate: a test expects exactly "Value 1" back.
      return answer(s, "200 OK", "Content-Type: text/plain\r\nX-Custom-Header:  Value 1 \r\n", "hello");
    });
    server.route("/missing", [](Socket& s, const Request&) { return answer(s, "404 Not Found", "", "nope"); });
    server.route("/redirect", [](Socket& s, const Request&) { return answer(s, "302 Found", "Location: /hello\r\n", ""); });
    server.route("/redirect-file", [](Socket& s, const Request&) {
      return answer(s, "302 Found", "Location: file:///etc/hostname\r\n", "");
    });
    // Reports what the server received as "method|X-Test value|body", with "-" for a missing
    // X-Test header.
    server.route("/echo", [](Socket& s, const Request& r) {
      auto test = r.headers.count("x-test") ? r.headers.at("x-test") : "-";
      return answer(s, "201 Created", "", r.method + "|" + test + "|" + r.body);
    });
    // Sends no byte for 10 s, twice the 5 s bound the tests allow, so waiting for the server to
    // give up cannot pass as a timely timeout or cancel.
    server.route("/silent", [](Socket&, const Request&) -> asio::awaitable<void> { co_await TestHttpServer::sleep(10s); });
    server.route("/big", [](Socket& s, const Request&) { return answer(s, "200 OK", "", std::string(100000, 'b')); });
    // The same 100000 bytes as /big (100 chunks of 1000), but with no Content-Length, so the
    // client cannot know the size in advance.
    server.route("/big-chunked", [](Socket& s, const Request&) -> asio::awaitable<void> {
      co_await TestHttpServer::write(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
      for (int i = 0; i < 100; ++i) co_await TestHttpServer::write(s, TestHttpServer::chunk(std::string(1000, 'c')));
      co_await TestHttpServer::write(s, "0\r\n\r\n");
    });
    // Sends a few bytes every 20 ms without end. The loop is left only by an exception, as when a
    // write fails because the client closed the connection, and dripStopped records that.
    server.route("/drip", [this](Socket& s, const Request&) -> asio::awaitable<void> {
      try {
        co_await TestHttpServer::write(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        for (;;) {
          co_await TestHttpServer::write(s, TestHttpServer::chunk("drop"));
          co_await TestHttpServer::sleep(20ms);
        }
      } catch (const std::exception&) {
        dripStopped = true;
      }
    });
  }

  HttpRequest request(const std::string& path, std::string method = "GET") {
    return HttpRequest(Url::make(server.url(path)), std::move(method));
  }

  // Declared before the server, whose thread may still set it while the server stops.
  std::atomic<bool> dripStopped{false};
  TestHttpServer server;
  Runtime runtime{2, 1};
  HttpClient client{runtime.makeStrand()};
};

TEST_F(HttpClientTest, ResponsesCarryStatusLowerCasedHeadersBodyAndFinalUrl) {
  struct Case {
    const char* path;
    int status;
    const char* body;
    const char* finalPath;
  };
  const Case cases[] = {
      {"/hello", 200, "hello", "/hello"},
      {"/missing", 404, "nope", "/missing"},
      {"/redirect", 200, "hello", "/hello"},
  };
  for (const auto& c : cases) {
    auto response = await(client.send(request(c.path)));
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(response.text(), c.body) << c.path;
    EXPECT_EQ(response.url, server.url(c.finalPath)) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(response.header("X-CUSTOM-HEADER"), "Value 1") << c.path;
      // The 302 answer of /redirect starts with a Location header; if its headers were kept,
      // "location" would come first here.
      EXPECT_EQ(response.headers.front().first, "content-type") << "only the final response's headers";
    }
  }
}

TEST_F(HttpClientTest, ManyRequestsAtOnceFromSeveralThreads) {
  constexpr int count = 24;
  std::atomic<int> good{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t)
    callers.emplace_back([&] {
      asio::io_context context;
      // Three threads start 8 requests each, 24 in all, alternating the 100000-byte and the 5-byte
      // body. Each thread runs its own io_context, so good is raised from three threads and must
      // be atomic.
      for (int i = 0; i < count / 3; ++i)
        asio::co_spawn(context, client.send(request(i % 2 ? "/hello" : "/big")), [&](std::exception_ptr e, HttpResponse r) {
          if (!e && r.status == 200 && (r.body.size() == 5 || r.body.size() == 100000)) ++good;
        });
      context.run();
    });
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(good, count);
}

TEST_F(HttpClientTest, SendsMethodHeadersAndBody) {
  // Larger than a single network read is likely to be, and it holds NUL, CR and LF bytes, so a
  // body treated as text would be damaged. The period of 251 is prime, so a lost or repeated block
  // of a power-of-two size changes the content.
  std::string large(300000, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i % 251);
  struct Case {
    const char* method;
    std::string body;
  };
  const Case cases[] = {{"POST", "grant_type=refresh_token&x=1"}, {"POST", large}, {"PUT", ""}, {"DELETE", ""},
                        {"PATCH", "{\"a\":1}"}, {"GET", ""}};
  for (const auto& c : cases) {
    auto r = request("/echo", c.method);
    r.headers = {{"X-Test", "value with spaces"}, {"Content-Type", "application/json"}};
    r.body = bytes(c.body);
    auto response = await(client.send(std::move(r)));
    EXPECT_EQ(response.status, 201) << c.method;
    EXPECT_EQ(response.text(), std::string(c.method) + "|value with spaces|" + c.body) << c.method;
    auto seen = server.lastRequest();
    // libcurl can add "Expect: 100-continue" to uploads and then hold back the body until the
    // server answers; no request may carry it.
    EXPECT_EQ(seen.headers.count("expect"), 0u) << c.method;
    // An empty PUT must still declare "Content-Length: 0"; GET and DELETE have no body here and
    // are not held to that.
    if (c.method != std::string("GET") && c.method != std::string("DELETE")) {
      EXPECT_EQ(seen.headers["content-length"], std::to_string(c.body.size())) << c.method;
    }
  }
}

TEST_F(HttpClientTest, RefusesRequestsThatWouldLeaveHttp) {
  struct Case {
    const char* name;
    HttpRequest request;
  };
  auto injected = request("/echo");
  // Written out unchecked, the CR LF would end the X-Test line and start a second header. The
  // space in the header name below and in the method "GET /other" would break the request's syntax
  // in a similar way.
  injected.headers = {{"X-Test", "a\r\nX-Injected: 1"}};
  auto badName = request("/echo");
  badName.headers = {{"X Test", "a"}};
  std::vector<Case> cases;
  cases.push_back({"ftp scheme", HttpRequest(Url::make("ftp://127.0.0.1/file"))});
  cases.push_back({"file scheme", HttpRequest(Url::make("file:///etc/hostname"))});
  cases.push_back({"header injection", std::move(injected)});
  cases.push_back({"header name", std::move(badName)});
  cases.push_back({"method", request("/echo", "GET /other")});
  // The first URL here is valid http; it is the Location target, a file URL, that has to be
  // refused.
  cases.push_back({"redirect to file", request("/redirect-file")});
  for (auto& c : cases) {
    std::string message;
    EXPECT_EQ(failureKind(client.send(std::move(c.request)), &message), Kind::invalidRequest) << c.name;
    EXPECT_FALSE(message.empty());
  }
  EXPECT_EQ(server.lastRequest().target, "/redirect-file") << "no injected request reached the server";
}

TEST_F(HttpClientTest, FailuresHaveTheirKind) {
  asio::io_context scratch;
  // Port 0 lets the system choose a free port. With the acceptor closed again nothing listens
  // there, so connecting is refused.
  asio::ip::tcp::acceptor closed(scratch, {asio::ip::make_address("127.0.0.1"), 0});
  auto closedPort = closed.local_endpoint().port();
  closed.close();

  auto idle = request("/silent");
  idle.timeout = 200ms;
  // Data arrives every 20 ms, so the idle timeout (60 s by default) cannot fire and only the 300
  // ms total limit can end this request.
  auto total = request("/drip");
  total.totalTimeout = 300ms;
  auto big = request("/big");
  big.maxResponseSize = 1000;
  // /big announces 100000 bytes in its headers, while this one can be found too large only as the
  // decoded bytes add up.
  auto bigChunked = request("/big-chunked");
  bigChunked.maxResponseSize = 1000;

  struct Case {
    const char* name;
    HttpRequest request;
    Kind kind;
  };
  std::vector<Case> cases;
  cases.push_back({"refused", HttpRequest(Url::make("http://127.0.0.1:" + std::to_string(closedPort) + "/")),
                   Kind::connection});
  cases.push_back({"no data", std::move(idle), Kind::timeout});
  cases.push_back({"total time", std::move(total), Kind::timeout});
  cases.push_back({"declared too large", std::move(big), Kind::tooLarge});
  cases.push_back({"streamed too large", std::move(bigChunked), Kind::tooLarge});
  for (auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    std::string message;
    EXPECT_EQ(failureKind(client.send(std::move(c.request)), &message), c.kind) << c.name << ": " << message;
    // Far below the 10 s silence and the 60 s default timeout, so only the limit under test can
    // end a case in time.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.name;
  }

  auto unlimited = request("/big-chunked");
  unlimited.maxResponseSize = 0;
  EXPECT_EQ(await(client.send(std::move(unlimited))).body.size(), 100000u);
}

TEST_F(HttpClientTest, CancellingTheTaskEndsTheRequest) {
  asio::io_context context;
  std::optional<Kind> kind;
  // The handler runs on this context when the request ends, so run() below returns only after kind
  // had its chance to be set. If the request succeeded, kind would stay empty and the comparison
  // fail.
  auto task = spawn(context.get_executor(), client.send(request("/silent")), [&](std::exception_ptr failure, HttpResponse) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const HttpError& error) {
      kind = error.kind();
    }
  });
  asio::steady_timer later(context, 100ms);
  later.async_wait([&](std::error_code) { task.cancel(); });
  auto started = std::chrono::steady_clock::now();
  context.run();
  EXPECT_EQ(kind, Kind::cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(HttpClientTest, DestroyingTheClientEndsItsRequests) {
  auto owned = std::make_unique<HttpClient>(runtime.makeStrand());
  asio::io_context context;
  std::optional<Kind> kind;
  asio::co_spawn(context, owned->send(request("/silent")), [&](std::exception_ptr failure, HttpResponse) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const HttpError& error) {
      kind = error.kind();
    }
  });
  asio::steady_timer later(context, 100ms);
  // The client is destroyed while its request is still waiting. That run() returns at all shows
  // that the waiting coroutine was resumed and not abandoned.
  later.async_wait([&](std::error_code) { owned.reset(); });
  context.run();
  EXPECT_EQ(kind, Kind::cancelled);
}

TEST_F(HttpClientTest, StreamDeliversChunksAsTheyArrive) {
  std::atomic<bool> release{false};
  server.route("/chunks", [&](Socket& s, const Request&) -> asio::awaitable<void> {
    co_await TestHttpServer::write(s, "HTTP/1.1 200 OK\r\nicy-metaint: 16000\r\nTransfer-Encoding: chunked\r\n\r\n");
    co_await TestHttpServer::write(s, TestHttpServer::chunk("one"));
    while (!release) co_await TestHttpServer::sleep(5ms);
    co_await TestHttpServer::write(s, TestHttpServer::chunk("two") + "0\r\n\r\n");
  });

  // The captures live in the lambda object, not in the coroutine's frame, so that object must
  // outlast the coroutine. As a temporary it lasts until await() has returned; the other tests
  // rely on this too.
  auto received = await([&]() -> asio::awaitable<std::vector<std::string>> {
    auto response = co_await client.stream(request("/chunks"));
    std::vector<std::string> chunks{std::to_string(response.status), response.header("icy-metaint").value_or("-")};
    while (auto chunk = co_await response.body.next()) {
      chunks.push_back(text(*chunk));
      release = true;  // the first chunk came while the server still held the rest
    }
    co_return chunks;
  }());
  EXPECT_EQ(received, (std::vector<std::string>{"200", "16000", "one", "two"}));
}

TEST_F(HttpClientTest, StreamsFromARadioServerWithAnIcyStatusLine) {
  server.route("/radio", [](Socket& s, const Request&) -> asio::awaitable<void> {
    // With neither a length nor chunked encoding, only the end of the connection marks the end of
    // the body. The four bytes must arrive unchanged although icy-metaint is 4: the client passes
    // such metadata through.
    co_await TestHttpServer::write(s, "ICY 200 OK\r\nicy-name: Test FM\r\nicy-metaint: 4\r\n\r\nabcd");
  });
  auto r = request("/radio");
  r.headers = {{"Icy-MetaData", "1"}};
  auto received = await([&]() -> asio::awaitable<std::string> {
    auto response = co_await client.stream(std::move(r));
    std::string all = std::to_string(response.status) + " " + response.header("icy-name").value_or("-") + " ";
    while (auto chunk = co_await response.body.next()) all += text(*chunk);
    co_return all;
  }());
  EXPECT_EQ(received, "200 Test FM abcd");
  EXPECT_EQ(server.lastRequest().headers["icy-metadata"], "1");
}

TEST_F(HttpClientTest, DroppingTheStreamStopsTheTransfer) {
  int chunks = await([&]() -> asio::awaitable<int> {
    auto response = co_await client.stream(request("/drip"));
    int count = 0;
    while (count < 3 && co_await response.body.next()) ++count;
    co_return count;
  }());
  EXPECT_EQ(chunks, 3);
  // The server notices the closed connection only at a later write, so this polls for up to 200 x
  // 10 ms = 2 s.
  for (int i = 0; i < 200 && !dripStopped; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(dripStopped) << "the server should see the connection close";
}

TEST_F(HttpClientTest, ASlowStreamReaderHoldsTheServerBack) {
  // The server's coroutine keeps writing until the client's abort reaches it, which
  // can be after this test body returned: the count must not live on this stack.
  auto written = std::make_shared<std::atomic<std::size_t>>(0);
  server.route("/firehose", [written](Socket& s, const Request&) -> asio::awaitable<void> {
    const std::string block = TestHttpServer::chunk(std::string(65536, 'f'));
    try {
      co_await TestHttpServer::write(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      for (;;) {
        co_await TestHttpServer::write(s, block);
        *written += block.size();
      }
    } catch (const std::exception&) {
    }
  });
  std::size_t read = 0;
  await([&]() -> asio::awaitable<int> {
    auto response = co_await client.stream(request("/firehose"));
    // Reading one chunk first makes sure the body is flowing before the pause.
    auto first = co_await response.body.next();
    read += first ? first->size() : 0;
    co_await sleepFor(500ms);  // a reader that stopped for a while
    // Taken before reading resumes, as the server's count grows again from then on.
    const std::size_t before = *written;
    // 16 MiB is well beyond the roughly 4 MiB at which the client pauses, so buffered data alone
    // cannot satisfy the loop: the transfer must really resume.
    while (read < (16u << 20)) {
      auto chunk = co_await response.body.next();
      if (!chunk) break;
      read += chunk->size();
    }
    // Held back, the server gets about 6 MiB out (our buffer and the sockets'); free
    // to run, it gets tens of MiB out in that time.
    EXPECT_LT(before, 20u << 20) << "the server ran ahead of a reader that did not read";
    co_return 0;
  }());
  EXPECT_GE(read, 16u << 20) << "reading again resumed the transfer";
}

TEST_F(HttpClientTest, StreamFailuresReachTheReader) {
  auto limited = request("/big-chunked");
  limited.maxResponseSize = 5000;
  std::optional<Kind> kind;
  std::size_t read = 0;
  // The int is a dummy: await() stores a result value, so it cannot take an awaitable<void>.
  await([&]() -> asio::awaitable<int> {
    // The headers arrive before the limit is reached, so stream() itself succeeds and the failure
    // comes out of next(). Five chunks of 1000 fit the limit of 5000 exactly; data beyond it must
    // not reach the reader.
    auto response = co_await client.stream(std::move(limited));
    try {
      while (auto chunk = co_await response.body.next()) read += chunk->size();
    } catch (const HttpError& error) {
      kind = error.kind();
    }
    co_return 0;
  }());
  EXPECT_EQ(kind, Kind::tooLarge);
  EXPECT_LE(read, 5000u);

  auto silent = request("/silent");
  silent.timeout = 100ms;
  // No headers ever arrive here, so stream() itself must throw and no body stream is handed out.
  EXPECT_EQ(failureKind(client.stream(std::move(silent))), Kind::timeout) << "before the headers";
}

}  // namespace
}  // namespace quillmere::platform
