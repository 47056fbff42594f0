/*
 * Answers HTTP requests on a loopback port from one background thread that runs the socket
 * handlers. A connection is accepted, read up to the blank line that ends its head, logged, then
 * answered from the registered pages or parked unanswered. Tests register pages and read the log
 * from their own thread, so mutex_ guards the state both sides touch.
 */
#include "support/TestPageServer.hpp"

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
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> TestPageServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TestPageServer::accept() {
  auto socket = std::make_shared<asio::ip::tcp::socket>(io_);
  acceptor_.async_accept(*socket, [this, socket](std::error_code error) {
    if (error) return;
    auto buffer = std::make_shared<asio::streambuf>();
    asio::async_read_until(*socket, *buffer, "\r\n\r\n", [this, socket, buffer](std::error_code error, std::size_t) {
      if (error) return;
      std::istream head(buffer.get());
      std::string method, target;
      head >> method >> target;
      const std::string path = target.substr(0, target.find('?'));
      std::string response;
      {
        std::lock_guard lock(mutex_);
        // The log keeps the query while the lookup drops it: "/a?x=1" is logged whole and served
        // as "/a".
        requests_.push_back(target);
        if (std::find(silent_.begin(), silent_.end(), path) != silent_.end()) {
          // Dropping the last reference would close the socket, and the client would see an end
          // instead of a wait.
          held_.push_back(socket);
          return;
        }
        auto found = pages_.find(path);
        if (found == pages_.end()) {
          response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else {
          response = "HTTP/1.1 200 OK\r\nContent-Type: " + found->second.first +
                     "\r\nCache-Control: no-store\r\nContent-Length: " + std::to_string(found->second.second.size()) +
                     "\r\nConnection: close\r\n\r\n" + found->second.second;
        }
      }
      // The write only borrows these bytes, so its handler keeps them alive.
      auto text = std::make_shared<std::string>(std::move(response));
      asio::async_write(*socket, asio::buffer(*text), [socket, text](std::error_code, std::size_t) {
        std::error_code ignored;
        socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      });
    });
    accept();
  });
}

}  // namespace quillmere::testing
