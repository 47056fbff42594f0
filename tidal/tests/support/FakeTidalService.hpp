#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::tidal::testing {

// A loopback stand-in for TIDAL's token service, OpenAPI and package mirror:
// HTTP/1.1 (or HTTPS with a certificate made at start for 127.0.0.1) on its
// own thread, answering each request from the handler of its method and path
// (404 without one), and keeping a log of every request.
class FakeTidalService {
 public:
  struct Request {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // decoded, without the query
    std::map<std::string, std::string> headers;  // lower-cased names
    std::string body;
    // Decoded query or form items, in order.
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<std::pair<std::string, std::string>> form() const;
    std::optional<std::string> queryValue(const std::string& name) const;
    std::string header(const std::string& name) const;
  };
  struct Response {
    int status = 200;
    std::string body;
    std::string type = "application/vnd.api+json";
    std::vector<std::pair<std::string, std::string>> headers;
    // Held back until this is set (a request in flight for as long as a test needs).
    std::shared_ptr<std::atomic<bool>> gate;

    static Response of(int status, std::string body = "", std::string type = "application/vnd.api+json") {
      Response response;
      response.status = status;
      response.body = std::move(body);
      response.type = std::move(type);
      return response;
    }
  };
  using Handler = std::function<Response(const Request&)>;

  explicit FakeTidalService(bool tls = false);
  ~FakeTidalService();
  FakeTidalService(const FakeTidalService&) = delete;
  FakeTidalService& operator=(const FakeTidalService&) = delete;

  void on(const std::string& method, const std::string& path, Handler handler);
  void reply(const std::string& method, const std::string& path, Response response);
  // "http://127.0.0.1:<port>/" (or https).
  std::string base() const;
  unsigned short port() const { return port_; }
  // The PEM of the HTTPS certificate.
  const std::string& certificatePem() const { return certificate_; }

  std::vector<Request> requests() const;
  // Connections accepted, including those whose TLS handshake failed.
  int connections() const { return connections_accepted_.load(); }
  std::vector<Request> requests(const std::string& method, const std::string& path) const;
  void clearLog();

  static std::string percentDecode(const std::string& text, bool plusIsSpace);

 private:
  template <typename Stream>
  void serve(Stream& stream);
  void accept();

  bool tls_;
  asio::io_context io_;
  asio::ssl::context ssl_{asio::ssl::context::tls_server};
  asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::string certificate_;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<Request> log_;
  std::thread thread_;
  std::vector<std::thread> connections_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_accepted_{0};
};

}  // namespace quillmere::tidal::testing
