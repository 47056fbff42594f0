#include "corvane/transport/tests/TlsTestServer.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/net/tests/support/SelfSignedCertificate.hpp"

#include <stdexcept>
#include <vector>

namespace corvane::testing {

void useSelfSignedCertificate(asio::ssl::context& context) {
  quillmere::testing::useSelfSignedCertificate(context, "test receiver");
}

TlsTestServer::TlsTestServer(asio::io_context& io)
    : io_(io),
      context_(asio::ssl::context::tls_server),
      acceptor_(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  // Binding to port 0 let the system choose, so the real number is read back here.
  port_ = acceptor_.local_endpoint().port();
}

TlsTestServer::TlsTestServer(asio::io_context& io, Serve serve) : TlsTestServer(io) {
  useSelfSignedCertificate(context_);
  serve_ = std::move(serve);
  asio::co_spawn(io_, acceptLoop(true), asio::detached);
}

std::unique_ptr<TlsTestServer> TlsTestServer::silent(asio::io_context& io) {
  std::unique_ptr<TlsTestServer> server(new TlsTestServer(io));
  asio::co_spawn(io, server->acceptLoop(false), asio::detached);
  return server;
}

TlsTestServer::~TlsTestServer() {
  std::error_code ignored;
  acceptor_.close(ignored);
}

asio::awaitable<void> TlsTestServer::acceptLoop(bool tls) {
  // The loop shares ownership of the counter.
  auto accepted = accepted_;
  // Silent connections are kept open here until the server goes.
  auto held = std::make_shared<std::vector<asio::ip::tcp::socket>>();
  for (;;) {
    std::error_code error;
    asio::ip::tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    ++*accepted;
    if (!tls) {
      held->push_back(std::move(socket));
      continue;
    }
    auto stream = std::make_shared<TlsStream>(std::move(socket), context_);
    // co_spawn keeps the lambda and its captures alive while the connection is served, and the
    // loop accepts the next one meanwhile.
    asio::co_spawn(
        io_,
        [stream, serve = serve_]() -> asio::awaitable<void> {
          co_await stream->async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
          co_await serve(*stream);
        },
        asio::detached);
  }
}

}  // namespace corvane::testing
