#pragma once

// Threads: send() and stream() may be called from any thread and awaited from any
// coroutine; the result arrives on the awaiting coroutine's executor. The transfers
// themselves all run on the client's one strand of the background io_context.
// Destroying the client ends its unfinished requests with HttpError::Kind::cancelled.

#include <asio/awaitable.hpp>

#include <memory>

#include "platform/net/HttpError.hpp"
#include "platform/net/HttpRequest.hpp"
#include "platform/runtime/Runtime.hpp"

namespace quillmere::platform {

// HTTP(S) over libcurl. Only http and https are spoken, redirects included. Every
// failure is an HttpError; a response with any status (404, 500) is a response.
// Cancelling the awaiting operation through asio's cancellation slot (TaskHandle)
// ends it with HttpError::Kind::cancelled. Certificates are verified against the
// system's store; the usual proxy variables (https_proxy, no_proxy) are honoured;
// gzip, deflate, brotli and zstd bodies arrive decoded (the limit counts decoded bytes).
// A streamed body's reader that falls behind by about 4 MiB pauses the transfer
// until it has caught up (the server then waits on TCP flow control).
class HttpClient {
 public:
  explicit HttpClient(BackgroundStrand strand);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  asio::awaitable<HttpResponse> send(HttpRequest request);
  // Completes when the final response's headers arrived; its body then streams in
  // chunks as they come. A failure after that ends the body stream with HttpError.
  asio::awaitable<HttpStreamResponse> stream(HttpRequest request);

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quillmere::platform
