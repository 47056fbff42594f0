#pragma once

// Threads: a plain value.

#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Clock.hpp"

namespace quillmere::spotify {

// The token endpoint's answer: the one access token in memory, with what it
// may do and for how long.
struct SpotifyCredentials {
  std::string accessToken;
  // Present when the answer brought one (a renewal may bring a new one).
  std::optional<std::string> refreshToken;
  double expiresIn = 0;  // seconds
  std::optional<std::string> scope;
  // When the answer was decoded, on the boot clock: validity is a span of
  // time, and it keeps running while the computer sleeps.
  platform::BootClock::time_point issued;

  // Valid until 60 s before it expires.
  bool validAt(platform::BootClock::time_point now) const;

  // "access_token" (text) and "expires_in" (a number) are required;
  // "refresh_token" and "scope" must be text when present (null is absent).
  // Throws SpotifyDecodeError otherwise.
  static SpotifyCredentials decode(std::string_view answer, platform::BootClock::time_point issued);
};

// The "error" code of the token endpoint's error answer, if it has one.
std::optional<std::string> tokenErrorCode(std::string_view answer);

}  // namespace quillmere::spotify
