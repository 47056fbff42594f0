#pragma once

// Threads: the service runs on a thread of its own; every member may be
// called from the test's thread at any time.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/Url.hpp"

namespace quillmere::spotify::testing {

// One scripted answer.
struct FakeReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  static FakeReply json(int status, const nlohmann::json& body);
  static FakeReply empty(int status = 204);
};

// What the accounts service's token endpoint answers for a good exchange.
FakeReply tokenAnswer(const std::string& accessToken, std::optional<std::string> refreshToken,
                      double expiresIn = 3600, std::optional<std::string> scope = std::nullopt);

// One request as it arrived.
struct LoggedRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::string path;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;

  std::vector<platform::QueryItem> query() const;
  std::optional<std::string> queryValue(const std::string& name) const;
  // An application/x-www-form-urlencoded body, decoded.
  std::map<std::string, std::string> form() const;
  std::optional<std::string> header(const std::string& name) const;
};

// Spotify's accounts service and Web API on 127.0.0.1, for the tests: every
// answer is scripted, requests can be held until the test lets them go, and
// every request is logged. "/authorize" answers as Spotify's page would once
// the person chose: a redirect to the request's redirect_uri with a code (or
// an OAuth error) and the request's own state.
class FakeSpotifyService {
 public:
  FakeSpotifyService();
  ~FakeSpotifyService();
  FakeSpotifyService(const FakeSpotifyService&) = delete;
  FakeSpotifyService& operator=(const FakeSpotifyService&) = delete;

  // "http://127.0.0.1:<port>/": the setting for both services.
  std::string baseUrl() const;
  std::uint16_t port() const { return port_; }

  // Answers for `method` and `path` (no query): the next one in line, each
  // used once, then the standing one; a request nothing answers gets 404.
  void answer(const std::string& method, const std::string& path, FakeReply reply);
  void answerAlways(const std::string& method, const std::string& path, FakeReply reply);

  // Requests for `method` and `path` are logged when they arrive and answered
  // only once released.
  void hold(const std::string& method, const std::string& path);
  void release(const std::string& method, const std::string& path);

  // What "/authorize" sends the browser back with.
  void approveSignIns(std::string code);
  void declineSignIns(std::string error = "access_denied");

  std::vector<LoggedRequest> requests() const;
  std::vector<LoggedRequest> requests(const std::string& method, const std::string& path) const;
  std::size_t count(const std::string& method, const std::string& path) const;

 private:
  struct Handling;
  void accept();
  void serve(std::shared_ptr<asio::ip::tcp::socket> socket);
  FakeReply replyFor(const LoggedRequest& request);

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<FakeReply>> once_;
  std::map<std::string, FakeReply> always_;
  std::set<std::string> held_;
  std::vector<LoggedRequest> log_;
  std::optional<std::string> approvedCode_ = std::string("fake-code");
  std::string declineError_;
};

// What a browser gets for a GET of `url` without following redirects: the
// status and the "Location" header, if any.
struct BrowserVisit {
  int status = 0;
  std::optional<std::string> location;
};
BrowserVisit visit(const std::string& url);

}  // namespace quillmere::spotify::testing
