#pragma once

// Threads: a plain value.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillmere::spotify {

// What every Spotify operation that has a sentence for the person throws: the
// sentence, and what the page should offer with it. Any other error reaching
// the bridge becomes its one temporary sentence.
struct SpotifyFailure : std::runtime_error {
  explicit SpotifyFailure(std::string_view text) : std::runtime_error(std::string(text)) {}

  // The sign-in can no longer be used; the page offers to connect again.
  static SpotifyFailure reconnecting(std::string_view text) {
    SpotifyFailure failure(text);
    failure.reconnect = true;
    return failure;
  }

  // The action needs edit access that the sign-in lacks.
  static SpotifyFailure needingEdits(std::string_view text) {
    SpotifyFailure failure(text);
    failure.needsEditPermission = true;
    return failure;
  }

  std::string text() const { return what(); }

  bool reconnect = false;
  // Seconds until Spotify takes requests again; 0 when it said nothing.
  std::int64_t retryAfter = 0;
  bool needsStreamingPermission = false;
  bool needsEditPermission = false;

  // The failure reply: a value of its own, never wrapped in "value".
  nlohmann::json reply() const {
    return {{"error", text()},
            {"reconnect", reconnect},
            {"retryAfter", retryAfter},
            {"needsStreamingPermission", needsStreamingPermission},
            {"needsEditPermission", needsEditPermission}};
  }
};

}  // namespace quillmere::spotify
