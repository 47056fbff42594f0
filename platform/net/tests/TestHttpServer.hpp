/*
 * Runs a scripted HTTP server on its own thread and a free local port, so client code can be
 * tested against exact bytes. Each connection gets a coroutine that reads one request, records it,
 * finds the handler for its path and lets it write the response; the socket closes when that
 * coroutine ends. The routes and the last request are shared with the test's threads under one
 * mutex.
 */
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace quillmere::platform::testing {

// A small HTTP/1.1 server on 127.0.0.1 that stands for the outside services: each
// path is a coroutine that writes whatever bytes the test needs.
class TestHttpServer {
 public:
  using Socket = asio::ip::tcp::socket;
  // The target keeps its query string. A header sent twice keeps its last value.
  struct Request {
    std::string method, target, body;
    std::map<std::string, std::string> headers;  // lower-cased names
  };
  using Route = std::function<asio::awaitable<void>(Socket&, const Request&)>;

  TestHttpServer() : acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}) {
    asio::co_spawn(context_, accept(), asio::detached);
    // Started in the constructor body, when the members declared after thread_ already exist for
    // it to use.
    thread_ = std::thread([this] { context_.run(); });
  }
  ~TestHttpServer() {
    // Does not wait for handlers: one suspended in sleep() is not resumed.
    context_.stop();
    thread_.join();
  }

  void route(const std::string& path, Route handler) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(handler);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  // Returns a copy, since the next request overwrites the record. It is stored before the handler
  // runs, so it can be read while a response is still pending.
  Request lastRequest() const {
    std::lock_guard lock(mutex_);
    return last_;
  }

  static asio::awaitable<void> write(Socket& socket, const std::string& bytes) {
    co_await asio::async_write(socket, asio::buffer(bytes), asio::use_awaitable);
  }
  static asio::awaitable<void> sleep(std::chrono::milliseconds duration) {
    // Waits on the coroutine's executor; blocking the server's single thread would hold up every
    // other connection.
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
  }
  static std::string chunk(const std::string& data) {
    char size[32];
    // The size is in hexadecimal: 26 bytes give "1a". Empty data gives "0" and a blank line, which
    // ends a chunked body.
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
  }

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
      asio::co_spawn(context_, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(Socket socket) {
    std::string buffer;
    // The read may go past the blank line; whatever follows headEnd is the start of the body and
    // stays in the buffer.
    auto headEnd = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", asio::use_awaitable);
    Request request;
    std::string head = buffer.substr(0, headEnd);
    buffer.erase(0, headEnd);
    auto lineEnd = head.find("\r\n");
    auto requestLine = head.substr(0, lineEnd);
    auto space = requestLine.find(' ');
    request.method = requestLine.substr(0, space);
    // Takes what lies between the first and last space: in "GET /a?b=1 HTTP/1.1" these are at 3
    // and 10, so 6 characters, "/a?b=1".
    request.target = requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1);
    for (auto at = lineEnd + 2; at < head.size();) {
      auto end = head.find("\r\n", at);
      auto line = head.substr(at, end - at);
      at = end + 2;
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    if (auto length = request.headers.find("content-length"); length != request.headers.end()) {
      auto size = std::stoul(length->second);
      // Reads just the missing part: with a length of 10 and 4 bytes buffered, 6 more.
      if (buffer.size() < size)
        co_await asio::async_read(socket, asio::dynamic_buffer(buffer), asio::transfer_exactly(size - buffer.size()),
                                  asio::use_awaitable);
      request.body = buffer.substr(0, size);
    }
    Route handler;
    {
      // The handler is copied out so that it runs unlocked; it may suspend for long, and may
      // itself call route() or lastRequest().
      std::lock_guard lock(mutex_);
      last_ = request;
      auto path = request.target.substr(0, request.target.find('?'));
      if (auto found = routes_.find(path); found != routes_.end()) handler = found->second;
    }
    if (handler)
      co_await handler(socket, request);
    else
      co_await write(socket, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }

  asio::io_context context_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  Request last_;
};

}  // namespace quillmere::platform::testing
