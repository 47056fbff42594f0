#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quillmere::server {

// The landing page a browser shows after a Spotify or TIDAL sign-in redirect.
struct SignInPage {
  std::string_view status;
  std::string body;

  static constexpr std::string_view contentType = "text/plain; charset=utf-8";
  // The page carries a code in its URL: it must not leak through a referrer,
  // and nothing in it may load or run.
  static const std::array<std::string, 2>& extraHeaders();

  // `accepted`: whether the sign-in took the callback URL.
  static SignInPage make(bool tidal, bool accepted);
};

}  // namespace quillmere::server
