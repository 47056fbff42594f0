#include "support/TlsPageServer.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "platform/net/tests/support/SelfSignedCertificate.hpp"

namespace quillmere::testing {

TlsPageServer::TlsPageServer()
    : tls_(asio::ssl::context::tls_server), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
  certificate_ = useSelfSignedCertificate(tls_);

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
