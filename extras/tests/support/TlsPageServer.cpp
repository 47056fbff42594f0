#include "support/TlsPageServer.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace quillmere::testing {

TlsPageServer::TlsPageServer()
    : tls_(asio::ssl::context::tls_server), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  if (X509_EXTENSION* alternative = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1")) {
    X509_add_ext(certificate, alternative, -1);
    X509_EXTENSION_free(alternative);
  }
  X509_sign(certificate, key, EVP_sha256());
  SSL_CTX_use_certificate(tls_.native_handle(), certificate);
  SSL_CTX_use_PrivateKey(tls_.native_handle(), key);
  BIO* pem = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(pem, certificate);
  char* data = nullptr;
  const long length = BIO_get_mem_data(pem, &data);
  certificate_.assign(data, static_cast<std::size_t>(length));
  BIO_free(pem);
  X509_free(certificate);
  EVP_PKEY_free(key);

  asio::co_spawn(io_, acceptLoop(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

TlsPageServer::~TlsPageServer() {
  io_.stop();
  thread_.join();
}

void TlsPageServer::page(const std::string& path, std::string body, std::string type) {
  std::lock_guard lock(mutex_);
  pages_[path] = {std::move(type), std::move(body)};
}

std::string TlsPageServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
}

std::vector<std::string> TlsPageServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

asio::awaitable<void> TlsPageServer::acceptLoop() {
  for (;;) {
    auto accepting = acceptor_.async_accept(asio::use_awaitable);
    auto socket = co_await std::move(accepting);
    asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> TlsPageServer::serve(asio::ip::tcp::socket socket) {
  asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), tls_);
  try {
    auto handshake = stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    co_await std::move(handshake);
    std::string head;
    auto reading = asio::async_read_until(stream, asio::dynamic_buffer(head), "\r\n\r\n", asio::use_awaitable);
    co_await std::move(reading);
    const auto start = head.find(' ') + 1;
    const std::string target = head.substr(start, head.find(' ', start) - start);
    const std::string path = target.substr(0, target.find('?'));
    std::string answer;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(target);
      auto found = pages_.find(path);
      if (found == pages_.end()) {
        answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else {
        answer = "HTTP/1.1 200 OK\r\nContent-Type: " + found->second.type + "\r\nContent-Length: " +
                 std::to_string(found->second.body.size()) + "\r\nConnection: close\r\n\r\n" + found->second.body;
      }
    }
    auto writing = asio::async_write(stream, asio::buffer(answer), asio::use_awaitable);
    co_await std::move(writing);
    auto closing = stream.async_shutdown(asio::use_awaitable);
    co_await std::move(closing);
  } catch (const std::exception&) {
  }
}

}  // namespace quillmere::testing
