/*
 * Fetches the latest release's version over HTTP as a coroutine, leaving the JSON to
 * QuillmereRelease::decode(). Failures leave as exceptions. The client is held by reference and
 * must outlive the coroutine, while the site is a copy of its own.
 */
#include "app/UpdateService.hpp"

#include <stdexcept>

#include "app/QuillmereRelease.hpp"
#include "platform/net/HttpClient.hpp"

namespace quillmere::app {

asio::awaitable<std::string> latestReleaseVersion(platform::HttpClient& client, std::string site,
                                                  std::chrono::seconds timeout) {
  platform::HttpRequest request(platform::Url::make(QuillmereRelease::latestURL(site)));
  // Never a cached answer: the request goes to the service every time.
  request.headers = {{"Accept", "application/json"},
                     {"User-Agent", "Quillmere-Linux"},
                     {"Cache-Control", "no-cache"},
                     {"Pragma", "no-cache"}};
  request.timeout = timeout;
  request.totalTimeout = timeout;
  // The answer is a tiny JSON object, so 65,536 bytes leaves ample room while bounding what is
  // read.
  request.maxResponseSize = 64 * 1024;
  request.followRedirects = true;
  auto response = co_await client.send(std::move(request));
  if (response.status != 200) throw std::runtime_error("The update service answered " + std::to_string(response.status) + ".");
  co_return QuillmereRelease::decode(response.text()).version;
}

}  // namespace quillmere::app
