#include "spotify/SpotifyAuthorization.hpp"

#include <algorithm>

#include "spotify/SpotifyPermissions.hpp"

namespace quillmere::spotify::authorization {

bool isClientID(std::string_view text) {
  return text.size() >= 16 && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

std::string requestedScope(const std::set<std::string>& extras) {
  std::string scope(SpotifyPermissions::fixedScopeText);
  for (const auto& extra : extras) scope += " " + extra;
  return scope;
}

platform::Url authorizeUrl(const platform::Url& endpoint, const std::string& client, const std::string& redirect,
                           const std::string& state, const std::string& challenge, const std::string& scope) {
  platform::Url url = endpoint;
  url.setQueryItems({{"client_id", client},
                     {"response_type", std::string("code")},
                     {"redirect_uri", redirect},
                     {"state", state},
                     {"code_challenge_method", std::string("S256")},
                     {"code_challenge", challenge},
                     {"scope", scope}});
  return url;
}

bool answersSignIn(std::string_view text, std::string_view redirectText, std::string_view state) {
  const auto url = platform::Url::parse(text);
  const auto redirect = platform::Url::parse(redirectText);
  if (!url || !redirect) return false;
  if (url->scheme() != redirect->scheme() || url->host() != redirect->host() || url->port() != redirect->port())
    return false;
  if (url->user() || url->password() || url->fragment()) return false;
  // The URL parser writes an empty path as "/", so "scheme://callback" and
  // "scheme://callback/" both answer a redirect written without a path.
  if (url->encodedPath() != redirect->encodedPath()) return false;
  if (!url->encodedQuery()) return false;
  int states = 0;
  bool matches = false;
  for (const auto& item : url->queryItems()) {
    if (item.name != "state") continue;
    ++states;
    matches = item.value && *item.value == state;
  }
  return states == 1 && matches;
}

std::optional<std::string> authorizationCode(std::string_view text) {
  const auto url = platform::Url::parse(text);
  if (!url) return std::nullopt;
  std::optional<std::string> code;
  int codes = 0;
  for (const auto& item : url->queryItems()) {
    if (item.name != "code") continue;
    ++codes;
    code = item.value;
  }
  if (codes != 1 || !code || code->empty()) return std::nullopt;
  return code;
}

}  // namespace quillmere::spotify::authorization
