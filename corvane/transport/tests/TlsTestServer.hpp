#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>

#include <atomic>
#include <functional>
#include <memory>

namespace corvane::testing {

// A stand-in receiver on 127.0.0.1: a TLS listener with a self-signed certificate
// made at start (none is kept on disk), or, for stalls, a bare TCP listener that
// accepts and then says nothing. Each connection runs `serve` on the io_context.
class TlsTestServer {
 public:
  using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;
  using Serve = std::function<asio::awaitable<void>(TlsStream&)>;

  // Serves TLS: handshake, then `serve`.
  TlsTestServer(asio::io_context& io, Serve serve);
  // Accepts TCP connections and never answers.
  static std::unique_ptr<TlsTestServer> silent(asio::io_context& io);
  ~TlsTestServer();

  std::uint16_t port() const { return port_; }
  int acceptedCount() const { return accepted_->load(); }

 private:
  explicit TlsTestServer(asio::io_context& io);
  asio::awaitable<void> acceptLoop(bool tls);

  asio::io_context& io_;
  asio::ssl::context context_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  Serve serve_;
  std::shared_ptr<std::atomic<int>> accepted_ = std::make_shared<std::atomic<int>>(0);
};

// Makes the certificate and key with OpenSSL and installs them in `context`.
void useSelfSignedCertificate(asio::ssl::context& context);

}  // namespace corvane::testing
