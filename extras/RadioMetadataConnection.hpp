#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "extras/ICYStreamMetadata.hpp"
#include "platform/net/HttpClient.hpp"
#include "platform/net/Url.hpp"

namespace quillmere::extras {

// How long one watch may wait and last. A station that sends nothing for the
// idle limit is not playing anyway; the whole limit keeps one watch from living
// for ever. Tests shorten both.
struct RadioWatchTiming {
  std::chrono::milliseconds idle = std::chrono::seconds(12);
  std::chrono::milliseconds whole = std::chrono::hours(24);
};

// One watched stream: the response check, then the metadata of every chunk,
// handing on only titles that differ from the last one handed on.
//
// Threads: used by one coroutine on one serial executor (the watch's strand);
// `onTitle` runs there.
class RadioMetadataConnection {
 public:
  explicit RadioMetadataConnection(std::function<void(const std::string&)> onTitle);

  // A success status and a usable "icy-metaint": from now on chunks are parsed.
  bool accept(const platform::HttpResponseHead& response);
  // Dropped until a response was accepted.
  void receive(platform::ByteView chunk);

  // The request for `url`: GET asking for in-band metadata, no body limit.
  static platform::HttpRequest request(const platform::Url& url, const RadioWatchTiming& timing);
  // Requests, checks and reads the stream until it ends, fails, is refused or
  // the task is cancelled; never throws.
  static asio::awaitable<void> watch(std::shared_ptr<platform::HttpClient> client, platform::Url url,
                                     RadioWatchTiming timing, std::function<void(const std::string&)> onTitle);

 private:
  std::optional<ICYStreamMetadata> parser_;
  std::optional<std::string> lastTitle_;
  std::function<void(const std::string&)> onTitle_;
};

}  // namespace quillmere::extras
