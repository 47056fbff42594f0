#include "tests/support/FakeSpotifyService.hpp"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <cctype>

namespace quillmere::spotify::testing {

namespace {

std::string key(const std::string& method, const std::string& path) { return method + " " + path; }

std::string lowered(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::vector<platform::QueryItem> decodeItems(const std::string& text) {
  auto url = platform::Url::parse("http://x/?" + text);
  return url ? url->queryItems() : std::vector<platform::QueryItem>{};
}

}  // namespace

FakeReply FakeReply::json(int status, const nlohmann::json& body) {
  return FakeReply{status, body.dump(), {{"Content-Type", "application/json"}}};
}

FakeReply FakeReply::empty(int status) { return FakeReply{status, "", {}}; }

FakeReply tokenAnswer(const std::string& accessToken, std::optional<std::string> refreshToken, double expiresIn,
                      std::optional<std::string> scope) {
  nlohmann::json body{{"access_token", accessToken}, {"token_type", "Bearer"}, {"expires_in", expiresIn}};
  if (refreshToken) body["refresh_token"] = *refreshToken;
  if (scope) body["scope"] = *scope;
  return FakeReply::json(200, body);
}

std::vector<platform::QueryItem> LoggedRequest::query() const {
  const auto mark = target.find('?');
  return mark == std::string::npos ? std::vector<platform::QueryItem>{} : decodeItems(target.substr(mark + 1));
}

std::optional<std::string> LoggedRequest::queryValue(const std::string& name) const {
  for (const auto& item : query())
    if (item.name == name) return item.value;
  return std::nullopt;
}

std::map<std::string, std::string> LoggedRequest::form() const {
  std::map<std::string, std::string> fields;
  for (const auto& item : decodeItems(body)) fields[item.name] = item.value.value_or("");
  return fields;
}

std::optional<std::string> LoggedRequest::header(const std::string& name) const {
  auto found = headers.find(lowered(name));
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

FakeSpotifyService::FakeSpotifyService() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
  port_ = acceptor_.local_endpoint().port();
  accept();
  thread_ = std::thread([this] { io_.run(); });
}

FakeSpotifyService::~FakeSpotifyService() {
  io_.stop();
  thread_.join();
}

std::string FakeSpotifyService::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

void FakeSpotifyService::answer(const std::string& method, const std::string& path, FakeReply reply) {
  std::lock_guard lock(mutex_);
  once_[key(method, path)].push_back(std::move(reply));
}

void FakeSpotifyService::answerAlways(const std::string& method, const std::string& path, FakeReply reply) {
  std::lock_guard lock(mutex_);
  always_[key(method, path)] = std::move(reply);
}

void FakeSpotifyService::hold(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  held_.insert(key(method, path));
}

void FakeSpotifyService::release(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  held_.erase(key(method, path));
}

void FakeSpotifyService::approveSignIns(std::string code) {
  std::lock_guard lock(mutex_);
  approvedCode_ = std::move(code);
}

void FakeSpotifyService::declineSignIns(std::string error) {
  std::lock_guard lock(mutex_);
  approvedCode_.reset();
  declineError_ = std::move(error);
}

std::vector<LoggedRequest> FakeSpotifyService::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<LoggedRequest> FakeSpotifyService::requests(const std::string& method, const std::string& path) const {
  std::vector<LoggedRequest> matching;
  for (auto& request : requests())
    if (request.method == method && request.path == path) matching.push_back(request);
  return matching;
}

std::size_t FakeSpotifyService::count(const std::string& method, const std::string& path) const {
  return requests(method, path).size();
}

void FakeSpotifyService::accept() {
  auto socket = std::make_shared<asio::ip::tcp::socket>(io_);
  acceptor_.async_accept(*socket, [this, socket](std::error_code error) {
    if (error) return;
    serve(socket);
    accept();
  });
}

FakeReply FakeSpotifyService::replyFor(const LoggedRequest& request) {
  if (request.method == "GET" && request.path == "/authorize") {
    const auto redirect = request.queryValue("redirect_uri").value_or("");
    const auto state = request.queryValue("state").value_or("");
    std::string location = redirect + (redirect.find('?') == std::string::npos ? "?" : "&");
    location += approvedCode_ ? "code=" + platform::percentEncode(*approvedCode_)
                              : "error=" + platform::percentEncode(declineError_);
    location += "&state=" + platform::percentEncode(state);
    return FakeReply{302, "", {{"Location", location}}};
  }
  const std::string name = key(request.method, request.path);
  if (auto queued = once_.find(name); queued != once_.end() && !queued->second.empty()) {
    FakeReply reply = std::move(queued->second.front());
    queued->second.pop_front();
    return reply;
  }
  if (auto standing = always_.find(name); standing != always_.end()) return standing->second;
  return FakeReply::json(404, {{"error", {{"status", 404}, {"message", "Not scripted: " + name}}}});
}

void FakeSpotifyService::serve(std::shared_ptr<asio::ip::tcp::socket> socket) {
  asio::co_spawn(io_, [this, socket]() -> asio::awaitable<void> {
    std::string buffer;
    const std::size_t headEnd =
        co_await asio::async_read_until(*socket, asio::dynamic_buffer(buffer), "\r\n\r\n", asio::use_awaitable);
    LoggedRequest request;
    const std::string head = buffer.substr(0, headEnd);
    buffer.erase(0, headEnd);
    const auto lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    const auto firstSpace = line.find(' ');
    const auto lastSpace = line.rfind(' ');
    request.method = line.substr(0, firstSpace);
    request.target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    request.path = request.target.substr(0, request.target.find('?'));
    for (std::size_t at = lineEnd + 2; at < head.size();) {
      const auto end = head.find("\r\n", at);
      const std::string header = head.substr(at, end - at);
      at = end == std::string::npos ? head.size() : end + 2;
      const auto colon = header.find(':');
      if (colon == std::string::npos) continue;
      const auto valueStart = header.find_first_not_of(' ', colon + 1);
      request.headers[lowered(header.substr(0, colon))] =
          valueStart == std::string::npos ? std::string() : header.substr(valueStart);
    }
    if (auto length = request.headers.find("content-length"); length != request.headers.end()) {
      const std::size_t size = std::stoul(length->second);
      if (buffer.size() < size) {
        co_await asio::async_read(*socket, asio::dynamic_buffer(buffer), asio::transfer_exactly(size - buffer.size()),
                                  asio::use_awaitable);
      }
      request.body = buffer.substr(0, size);
    }
    {
      std::lock_guard lock(mutex_);
      log_.push_back(request);
    }
    const std::string name = key(request.method, request.path);
    asio::steady_timer timer(io_);
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!held_.contains(name)) break;
      }
      timer.expires_after(std::chrono::milliseconds(2));
      co_await timer.async_wait(asio::use_awaitable);
    }
    FakeReply reply;
    {
      std::lock_guard lock(mutex_);
      reply = replyFor(request);
    }
    std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) answer += name + ": " + value + "\r\n";
    answer += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
    co_await asio::async_write(*socket, asio::buffer(answer), asio::use_awaitable);
    std::error_code ignored;
    socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  }, asio::detached);
}

BrowserVisit visit(const std::string& url) {
  const auto parsed = platform::Url::make(url);
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address(parsed.host()), static_cast<std::uint16_t>(parsed.effectivePort().value_or(80))});
  const std::string target = parsed.encodedPath() + (parsed.encodedQuery() ? "?" + *parsed.encodedQuery() : "");
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + parsed.host() + ":" +
                              std::to_string(parsed.effectivePort().value_or(80)) + "\r\nConnection: close\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  std::string answer;
  std::error_code ended;
  asio::read(socket, asio::dynamic_buffer(answer), ended);
  BrowserVisit result;
  if (answer.size() > 12) result.status = std::stoi(answer.substr(9, 3));
  const std::string lower = lowered(answer.substr(0, answer.find("\r\n\r\n")));
  if (auto at = lower.find("\r\nlocation: "); at != std::string::npos) {
    const auto start = at + 12;
    result.location = answer.substr(start, answer.find("\r\n", start) - start);
  }
  return result;
}

}  // namespace quillmere::spotify::testing
