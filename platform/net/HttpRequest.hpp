#pragma once

// Threads: plain values.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net/Url.hpp"
#include "platform/runtime/AsyncStream.hpp"
#include "platform/runtime/Bytes.hpp"

namespace quillmere::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  explicit HttpRequest(Url target, std::string verb = "GET") : url(std::move(target)), method(std::move(verb)) {}

  Url url;             // http or https only
  std::string method;  // sent as given ("GET", "POST", "PUT", "DELETE", "HEAD", ...)
  HttpHeaders headers;
  Bytes body;
  // Longest time without any bytes from the server (connecting included).
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // Longest time for the whole transfer; zero for none.
  std::chrono::milliseconds totalTimeout = std::chrono::milliseconds::zero();
  // Largest body accepted (after content decoding); zero for no limit (streams).
  std::size_t maxResponseSize = 32 * 1024 * 1024;
  // Redirects are followed to http and https URLs only, ten at most.
  bool followRedirects = true;
};

// What arrived before the body. Header names are lower-cased, in arrival order.
struct HttpResponseHead {
  int status = 0;
  HttpHeaders headers;
  std::string url;  // the final URL, after redirects

  // The first header of that name (any case), if present.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse : HttpResponseHead {
  Bytes body;
  std::string_view text() const { return asText(body); }
};

// A response whose body is read as it arrives. Destroying or cancelling `body`
// stops the transfer.
struct HttpStreamResponse : HttpResponseHead {
  AsyncStream<Bytes> body;
};

}  // namespace quillmere::platform
