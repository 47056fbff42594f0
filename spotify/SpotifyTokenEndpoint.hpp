#pragma once

// Threads: request() runs in a coroutine on the bridge's executor and resumes
// there; the exchange itself runs on the HTTP client's strand.

#include <asio/awaitable.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/Url.hpp"
#include "platform/runtime/Clock.hpp"
#include "spotify/SpotifyCredentials.hpp"

namespace quillmere::platform {
class HttpClient;
}

namespace quillmere::spotify {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// The accounts service's token endpoint, for a public client: the client
// identifier travels in the form, and there is no secret.
class SpotifyTokenEndpoint {
 public:
  SpotifyTokenEndpoint(std::shared_ptr<platform::HttpClient> http, platform::Url endpoint,
                       std::shared_ptr<platform::Clock> clock);

  // POSTs `fields` (with "grant_type") and "client_id". A refused answer
  // throws the SpotifyFailure its grant calls for; transport errors
  // (platform::HttpError) and an undecodable 200 (SpotifyDecodeError) pass on.
  asio::awaitable<SpotifyCredentials> request(std::string client, FormFields fields);

 private:
  std::shared_ptr<platform::HttpClient> http_;
  platform::Url endpoint_;
  std::shared_ptr<platform::Clock> clock_;
};

// "name=value&…", every byte of a value but letters, digits and "-._~" escaped.
std::string formBody(const FormFields& fields);

}  // namespace quillmere::spotify
