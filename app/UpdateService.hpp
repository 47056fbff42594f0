#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <string>

namespace quillmere::platform {
class HttpClient;
}

namespace quillmere::app {

// GET "<site>updates/latest.json" and the release's version. Throws on a
// transport failure, a status other than 200 or a body that is not a release.
asio::awaitable<std::string> latestReleaseVersion(platform::HttpClient& client, std::string site,
                                                  std::chrono::seconds timeout);

}  // namespace quillmere::app
