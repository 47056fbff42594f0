#include "support/TestPageServer.hpp"

#include "platform/net/tests/support/SelfSignedCertificate.hpp"

#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <istream>
#include <memory>

namespace quillmere::testing {

TestPageServer::TestPageServer(unsigned short port)
    : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)) {
  // With port 0 the system picks a free port, so the real number is read back from the bound
  // socket.
  port_ = acceptor_.local_endpoint().port();
  // Queued before the thread starts, because io_.run() returns at once when it has no work.
  accept();
  thread_ = std::thread([this] { io_.run(); });
}

TestPageServer::TestPageServer(Scheme scheme, std::string host)
    : scheme_(scheme == Scheme::https ? "https" : "http"),
      host_(std::move(host)),
      acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  if (scheme == Scheme::https) {
    tls_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    useSelfSignedCertificate(*tls_, host_);
  }
  port_ = acceptor_.local_endpoint().port();
  accept();
  thread_ = std::thread([this] { io_.run(); });
}

TestPageServer::~TestPageServer() {
  io_.stop();
  // The handlers use `this`, so the thread must end before the members are destroyed.
  thread_.join();
}

void TestPageServer::page(const std::string& path, std::string html, std::string type) {
  std::lock_guard lock(mutex_);
  pages_[path] = {std::move(type), std::move(html)};
}

void TestPageServer::silent(const std::string& path) {
  std::lock_guard lock(mutex_);
  silent_.push_back(path);
}

std::string TestPageServer::url(const std::string& path) const {
  return scheme_ + "://" + host_ + ":" + std::to_string(port_) + path;
}

std::vector<std::string> TestPageServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TestPageServer::accept() {
  auto socket = std::make_shared<asio::ip::tcp::socket>(io_);
  acceptor_.async_accept(*socket, [this, socket](std::error_code error) {
    if (error) return;
    if (!tls_) {
      serve(socket);
    } else {
      auto stream = std::make_shared<asio::ssl::stream<asio::ip::tcp::socket>>(std::move(*socket), *tls_);
      stream->async_handshake(asio::ssl::stream_base::server, [this, stream](std::error_code error) {
        if (!error) serve(stream);
      });
    }
    accept();
  });
}

template <class Stream>
void TestPageServer::serve(std::shared_ptr<Stream> stream) {
  auto buffer = std::make_shared<asio::streambuf>();
  asio::async_read_until(*stream, *buffer, "\r\n\r\n", [this, stream, buffer](std::error_code error, std::size_t) {
    if (error) return;
    std::istream head(buffer.get());
    std::string method, target;
    head >> method >> target;
    auto text = std::make_shared<std::string>(answerFor(target, stream));
    if (text->empty()) return;
    asio::async_write(*stream, asio::buffer(*text), [stream, text](std::error_code, std::size_t) {
      std::error_code ignored;
      stream->lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    });
  });
}

// The answer to one request; empty for a silent path, whose connection is held.
std::string TestPageServer::answerFor(const std::string& target, const std::shared_ptr<void>& connection) {
  const std::string path = target.substr(0, target.find('?'));
  std::lock_guard lock(mutex_);
  requests_.push_back(target);
  if (std::find(silent_.begin(), silent_.end(), path) != silent_.end()) {
    held_.push_back(connection);
    return {};
  }
  auto found = pages_.find(path);
  if (found == pages_.end()) return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  return "HTTP/1.1 200 OK\r\nContent-Type: " + found->second.first +
         "\r\nCache-Control: no-store\r\nContent-Length: " + std::to_string(found->second.second.size()) +
         "\r\nConnection: close\r\n\r\n" + found->second.second;
}

}  // namespace quillmere::testing
