#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::testing {

// Fixed pages by path over HTTPS on 127.0.0.1, with a certificate it made and
// signed itself: a local stand-in for an https-only service. One request per
// connection; the query is ignored when choosing a page.
class TlsPageServer {
 public:
  TlsPageServer();
  ~TlsPageServer();

  void page(const std::string& path, std::string body, std::string type = "text/html; charset=utf-8");
  std::string url(const std::string& path = "/") const;
  const std::string& certificatePem() const { return certificate_; }
  std::vector<std::string> requests() const;

 private:
  struct Page {
    std::string type;
    std::string body;
  };
  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> serve(asio::ip::tcp::socket socket);

  asio::io_context io_;
  asio::ssl::context tls_;
  asio::ip::tcp::acceptor acceptor_;
  std::string certificate_;
  mutable std::mutex mutex_;
  std::map<std::string, Page> pages_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace quillmere::testing
