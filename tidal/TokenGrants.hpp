#pragma once

// Threads: plain values and pure functions.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::tidal {

// The token service's answer to the developer app's client-credentials grant.
struct DeveloperGrant {
  std::string accessToken;  // "access_token"
  double expiresIn = 0;     // "expires_in", seconds from the answer
};

// Its answer to the account's code exchange and refreshes.
struct AccountGrant {
  std::string accessToken;                  // "access_token"
  std::optional<std::string> refreshToken;  // "refresh_token"
  double expiresIn = 0;                     // "expires_in"
  std::optional<std::string> scope;         // "scope": names joined by spaces
  // "user_id": a string as it is, an integer as its decimal text; any other
  // value is no user id (never a decoding failure).
  std::optional<std::string> userId;
};

// Both throw TidalError(cannotDecodeContentData) for text that is not a JSON
// object with the required keys of the right types; other keys are ignored.
// How long a token of `expiresIn` seconds is used: 30 s less, and never below
// zero (such a token is renewed at its next use) nor above a year.
std::chrono::nanoseconds usableLifetime(double expiresIn);

DeveloperGrant decodeDeveloperGrant(std::string_view json);
AccountGrant decodeAccountGrant(std::string_view json);

}  // namespace quillmere::tidal
