#include "extras/RadioMetadataConnection.hpp"

#include <exception>

namespace quillmere::extras {

RadioMetadataConnection::RadioMetadataConnection(std::function<void(const std::string&)> onTitle)
    : onTitle_(std::move(onTitle)) {}

bool RadioMetadataConnection::accept(const platform::HttpResponseHead& response) {
  if (response.status < 200 || response.status > 299) return false;
  const auto header = response.header("icy-metaint");
  const auto interval = header ? ICYStreamMetadata::intervalFromHeader(*header) : std::nullopt;
  if (!interval) return false;
  parser_.emplace(*interval);
  return true;
}

void RadioMetadataConnection::receive(platform::ByteView chunk) {
  if (!parser_) return;
  parser_->consume(chunk, [this](const std::string& title) {
    if (lastTitle_ == title) return;
    lastTitle_ = title;
    onTitle_(title);
  });
}

platform::HttpRequest RadioMetadataConnection::request(const platform::Url& url, const RadioWatchTiming& timing) {
  platform::HttpRequest request(url);
  request.headers.emplace_back("Icy-MetaData", "1");
  request.timeout = timing.idle;
  request.totalTimeout = timing.whole;
  // The whole audio stream passes through to reach its metadata.
  request.maxResponseSize = 0;
  return request;
}

asio::awaitable<void> RadioMetadataConnection::watch(std::shared_ptr<platform::HttpClient> client, platform::Url url,
                                                     RadioWatchTiming timing,
                                                     std::function<void(const std::string&)> onTitle) {
  RadioMetadataConnection connection(std::move(onTitle));
  try {
    auto opening = client->stream(request(url, timing));
    auto response = co_await std::move(opening);
    // Returning drops the body stream, which stops the transfer.
    if (!connection.accept(response)) co_return;
    while (true) {
      auto reading = response.body.next();
      auto chunk = co_await std::move(reading);
      if (!chunk) co_return;
      connection.receive(*chunk);
    }
  } catch (const std::exception&) {
    // Failures, timeouts and cancellation all end the watch silently.
  }
}

}  // namespace quillmere::extras
