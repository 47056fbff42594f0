#include "spotify/SpotifyTokenEndpoint.hpp"

#include "platform/net/HttpClient.hpp"
#include "spotify/SpotifyFailure.hpp"
#include "spotify/SpotifyServices.hpp"
#include "spotify/SpotifyTexts.hpp"

namespace quillmere::spotify {

namespace {

std::string grantOf(const FormFields& fields) {
  for (const auto& [name, value] : fields)
    if (name == "grant_type") return value;
  return {};
}

SpotifyFailure refusal(const FormFields& fields, int status, std::string_view answer) {
  if (grantOf(fields) == "refresh_token") {
    if (tokenErrorCode(answer) == "invalid_grant") return SpotifyFailure::reconnecting(texts::signInRevoked);
    return SpotifyFailure(texts::renewalFailed);
  }
  if (status == 400 || status == 401) return SpotifyFailure(texts::signInRejected);
  return SpotifyFailure(texts::signInUnavailable);
}

}  // namespace

std::string formBody(const FormFields& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body.push_back('&');
    body += name + "=" + platform::percentEncode(value);
  }
  return body;
}

SpotifyTokenEndpoint::SpotifyTokenEndpoint(std::shared_ptr<platform::HttpClient> http, platform::Url endpoint,
                                           std::shared_ptr<platform::Clock> clock)
    : http_(std::move(http)), endpoint_(std::move(endpoint)), clock_(std::move(clock)) {}

asio::awaitable<SpotifyCredentials> SpotifyTokenEndpoint::request(std::string client, FormFields fields) {
  fields.emplace_back("client_id", std::move(client));
  platform::HttpRequest request(endpoint_, "POST");
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  const std::string body = formBody(fields);
  const auto bytes = platform::asBytes(body);
  request.body.assign(bytes.begin(), bytes.end());
  applySessionLimits(request);
  auto http = http_;
  platform::HttpResponse response = co_await http->send(std::move(request));
  if (response.status != 200) throw refusal(fields, response.status, response.text());
  co_return SpotifyCredentials::decode(response.text(), clock_->now());
}

}  // namespace quillmere::spotify
