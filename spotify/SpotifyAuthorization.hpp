#pragma once

// Threads: pure functions, for any thread.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/net/Url.hpp"

namespace quillmere::spotify {

// The authorization-code sign-in with a proof key, as Spotify's accounts
// service takes it from a public client.
namespace authorization {

inline constexpr std::string_view customRedirect = "quillmere-spotify://callback";
inline constexpr std::string_view customScheme = "quillmere-spotify";
// Appended to the page origin for the browser fallback.
inline constexpr std::string_view loopbackCallbackPath = "spotify/callback";
// Bytes of randomness in the verifier and in the state.
inline constexpr std::size_t randomBytes = 48;

// 16 to 64 ASCII letters or digits: what Spotify's dashboard hands out.
bool isClientID(std::string_view text);

// The fixed scope text, then the extras sorted and joined by single spaces.
std::string requestedScope(const std::set<std::string>& extras);

platform::Url authorizeUrl(const platform::Url& endpoint, const std::string& client, const std::string& redirect,
                           const std::string& state, const std::string& challenge, const std::string& scope);

// Whether `url` is the answer to a sign-in that waits on `redirect` with
// `state`: the same scheme, host, port and path (a redirect without a path
// takes "/"), no user, password or fragment, and exactly one "state" item
// equal to `state`.
bool answersSignIn(std::string_view url, std::string_view redirect, std::string_view state);

// The callback's one non-empty "code", if it carries exactly one.
std::optional<std::string> authorizationCode(std::string_view url);

}  // namespace authorization
}  // namespace quillmere::spotify
