#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "platform/net/HttpClient.hpp"
#include "platform/net/tests/support/SelfSignedCertificate.hpp"

namespace quillmere::platform {
namespace {

// A TLS listener on 127.0.0.1 whose certificate nobody vouches for: it signed it itself.
class SelfSignedTlsServer {
 public:
  SelfSignedTlsServer() : tls_(asio::ssl::context::tls_server), acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}) {
    testing::useSelfSignedCertificate(tls_);

    asio::co_spawn(context_, accept(), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
  }
  ~SelfSignedTlsServer() {
    context_.stop();
    thread_.join();
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }
  int handshakesCompleted() const { return completed_; }

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      asio::ssl::stream<asio::ip::tcp::socket> stream(co_await acceptor_.async_accept(asio::use_awaitable), tls_);
      try {
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        // Reached when the handshake succeeds; a failed one throws, is swallowed, and the loop
        // takes the next connection.
        ++completed_;
      } catch (const std::exception&) {
      }
    }
  }

  asio::io_context context_;
  asio::ssl::context tls_;
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<int> completed_{0};
  std::thread thread_;
};

TEST(HttpClientTls, RefusesAServerWhoseCertificateIsNotTrusted) {
  ::setenv("no_proxy", "*", 1);
  SelfSignedTlsServer server;
  Runtime runtime(1, 1);
  HttpClient client(runtime.makeStrand());
  asio::io_context context;
  // Stays empty if the request succeeds, which makes the comparison below fail.
  std::optional<HttpError::Kind> kind;
  std::string message;
  asio::co_spawn(context, client.send(HttpRequest(Url::make(server.url()))), [&](std::exception_ptr failure, HttpResponse) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const HttpError& error) {
      kind = error.kind();
      message = error.what();
    }
  });
  context.run();
  EXPECT_EQ(kind, HttpError::Kind::connection);
  EXPECT_NE(message.find("certificate"), std::string::npos) << message;
  EXPECT_EQ(server.handshakesCompleted(), 0);
}

}  // namespace
}  // namespace quillmere::platform
