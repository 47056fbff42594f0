#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::testing {

// A tiny HTTP/1.0 server on 127.0.0.1 for web view tests: fixed pages by path,
// one request per connection. A path in `silent` is accepted and never answered.
// With `Scheme::https` it speaks TLS with a self-signed certificate (a view
// takes it only when told to ignore TLS errors), and url() names `host`.
class TestPageServer {
 public:
  enum class Scheme { http, https };
  explicit TestPageServer(unsigned short port = 0);
  TestPageServer(Scheme scheme, std::string host);
  ~TestPageServer();

  void page(const std::string& path, std::string html, std::string type = "text/html; charset=utf-8");
  void silent(const std::string& path);
  unsigned short port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  std::vector<std::string> requests() const;

 private:
  void accept();
  template <class Stream>
  void serve(std::shared_ptr<Stream> stream);
  std::string answerFor(const std::string& target, const std::shared_ptr<void>& connection);
  std::string scheme_ = "http";
  std::string host_ = "127.0.0.1";
  std::unique_ptr<asio::ssl::context> tls_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<std::string, std::string>> pages_;
  std::vector<std::string> silent_;
  std::vector<std::string> requests_;
  std::vector<std::shared_ptr<void>> held_;
  std::thread thread_;
};

}  // namespace quillmere::testing
