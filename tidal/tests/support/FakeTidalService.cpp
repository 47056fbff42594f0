#include "support/FakeTidalService.hpp"

#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <sys/socket.h>

#include <algorithm>
#include <istream>
#include <sstream>

#include "platform/net/tests/support/SelfSignedCertificate.hpp"

namespace quillmere::tidal::testing {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::pair<std::string, std::string>> itemsOf(const std::string& text, bool plusIsSpace) {
  std::vector<std::pair<std::string, std::string>> items;
  std::size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    const auto end = text.find('&', start);
    const std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!piece.empty()) {
      const auto equals = piece.find('=');
      items.emplace_back(FakeTidalService::percentDecode(piece.substr(0, equals), plusIsSpace),
                         equals == std::string::npos
                             ? std::string()
                             : FakeTidalService::percentDecode(piece.substr(equals + 1), plusIsSpace));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return items;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    default: return "Status";
  }
}

}  // namespace

std::string FakeTidalService::percentDecode(const std::string& text, bool plusIsSpace) {
  std::string decoded;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size()) {
      const std::string hex = text.substr(at + 1, 2);
      if (std::isxdigit(static_cast<unsigned char>(hex[0])) &&
          std::isxdigit(static_cast<unsigned char>(hex[1]))) {
        decoded += static_cast<char>(std::stoi(hex, nullptr, 16));
        at += 2;
        continue;
      }
    }
    decoded += plusIsSpace && text[at] == '+' ? ' ' : text[at];
  }
  return decoded;
}

std::vector<std::pair<std::string, std::string>> FakeTidalService::Request::form() const {
  return itemsOf(body, true);
}

std::optional<std::string> FakeTidalService::Request::queryValue(const std::string& name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::string FakeTidalService::Request::header(const std::string& name) const {
  auto found = headers.find(lower(name));
  return found == headers.end() ? std::string() : found->second;
}

FakeTidalService::FakeTidalService(bool tls)
    : tls_(tls), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
  port_ = acceptor_.local_endpoint().port();
  if (tls_) certificate_ = quillmere::testing::useSelfSignedCertificate(ssl_);
  accept();
  thread_ = std::thread([this] { io_.run(); });
}

FakeTidalService::~FakeTidalService() {
  stopping_ = true;
  io_.stop();
  thread_.join();
  for (auto& connection : connections_) connection.join();
}

void FakeTidalService::accept() {
  acceptor_.async_accept([this](std::error_code error, asio::ip::tcp::socket socket) {
    if (error || stopping_) return;
    ++connections_accepted_;
    // Reads give up after a while, so an idle keep-alive connection never
    // holds the service's end.
    timeval limit{1, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    auto held = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, held] {
      try {
        if (tls_) {
          asio::ssl::stream<asio::ip::tcp::socket&> stream(*held, ssl_);
          stream.handshake(asio::ssl::stream_base::server);
          serve(stream);
        } else {
          serve(*held);
        }
      } catch (const std::exception&) {
      }
      std::error_code ignored;
      held->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      held->close(ignored);
    });
    accept();
  });
}

template <typename Stream>
void FakeTidalService::serve(Stream& stream) {
  asio::streambuf buffer;
  asio::read_until(stream, buffer, "\r\n\r\n");
  std::istream input(&buffer);
  Request request;
  std::string line;
  std::getline(input, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream first(line);
  std::string version;
  first >> request.method >> request.target >> version;
  while (std::getline(input, line) && line != "\r" && !line.empty()) {
    if (line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    request.headers[lower(line.substr(0, colon))] = value;
  }
  std::size_t length = 0;
  if (auto found = request.headers.find("content-length"); found != request.headers.end()) {
    length = std::stoul(found->second);
  }
  std::string body((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
  if (body.size() < length) {
    std::string rest(length - body.size(), '\0');
    asio::read(stream, asio::buffer(rest));
    body += rest;
  }
  request.body = body.substr(0, length);
  const auto question = request.target.find('?');
  request.path = percentDecode(request.target.substr(0, question), false);
  if (question != std::string::npos) request.query = itemsOf(request.target.substr(question + 1), false);

  Handler handler;
  {
    std::lock_guard lock(mutex_);
    log_.push_back(request);
    auto found = handlers_.find(request.method + " " + request.path);
    if (found != handlers_.end()) handler = found->second;
  }
  Response response;
  if (handler) {
    response = handler(request);
  } else {
    response.status = 404;
    response.body = R"({"errors":[{"code":"NOT_FOUND"}]})";
  }
  while (response.gate && !*response.gate && !stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Media elements seek with single byte ranges.
  const std::string range = request.header("range");
  if (response.status == 200 && range.rfind("bytes=", 0) == 0 && !response.body.empty()) {
    const auto dash = range.find('-');
    const std::size_t size = response.body.size();
    std::size_t first = std::stoul(range.substr(6, dash - 6));
    std::size_t last = dash + 1 < range.size() ? std::stoul(range.substr(dash + 1)) : size - 1;
    last = std::min(last, size - 1);
    if (first <= last) {
      response.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                         "/" + std::to_string(size));
      response.body = response.body.substr(first, last - first + 1);
      response.status = 206;
    }
  }
  response.headers.emplace_back("Accept-Ranges", "bytes");
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  head += "Content-Type: " + response.type + "\r\n";
  head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  head += "Access-Control-Allow-Origin: *\r\nConnection: close\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  asio::write(stream, asio::buffer(head + (request.method == "HEAD" ? std::string() : response.body)));
}

void FakeTidalService::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[method + " " + path] = std::move(handler);
}

void FakeTidalService::reply(const std::string& method, const std::string& path, Response response) {
  on(method, path, [response](const Request&) { return response; });
}

std::string FakeTidalService::base() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/";
}

std::vector<FakeTidalService::Request> FakeTidalService::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<FakeTidalService::Request> FakeTidalService::requests(const std::string& method,
                                                                  const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<Request> found;
  for (const auto& request : log_) {
    if (request.method == method && request.path == path) found.push_back(request);
  }
  return found;
}

void FakeTidalService::clearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

}  // namespace quillmere::tidal::testing
