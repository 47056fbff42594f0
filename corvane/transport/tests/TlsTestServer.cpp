/*
 * Accepts connections on a loopback port and either runs a TLS handshake followed by the test's
 * handler, or holds the sockets without answering. One accept loop serves both modes and starts a
 * separate coroutine for each TLS connection. Closing the acceptor in the destructor is what ends
 * the loop.
 */
#include "corvane/transport/tests/TlsTestServer.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdexcept>
#include <vector>

namespace corvane::testing {

void useSelfSignedCertificate(asio::ssl::context& context) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  if (!key || !certificate) throw std::runtime_error("cannot make a test certificate");
  // The version field counts from zero, so 2 means X.509 version 3.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  // The start lies a minute in the past, so the certificate is already valid when first used. It
  // expires after an hour.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test receiver"), -1,
                             -1, 0);
  // Issuer and subject are the same, which makes it self-signed. Signing must come last because
  // the signature covers the fields set above.
  X509_set_issuer_name(certificate, name);
  X509_sign(certificate, key, EVP_sha256());
  const bool installed = SSL_CTX_use_certificate(context.native_handle(), certificate) == 1 &&
                         SSL_CTX_use_PrivateKey(context.native_handle(), key) == 1;
  // The context holds its own references after a successful install, so the local ones are
  // released in either case, before the throw.
  X509_free(certificate);
  EVP_PKEY_free(key);
  if (!installed) throw std::runtime_error("cannot install the test certificate");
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
