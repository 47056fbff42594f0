#pragma once

// Threads: any thread.

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string_view>

namespace quillmere::spotify {

// An answer of Spotify's that is not what it should be: not JSON, nested past
// reason, or missing what the program needs. The bridge shows its temporary
// sentence for it.
class SpotifyDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Spotify's answers are shallow; anything deeper is refused rather than walked.
inline constexpr int deepestAnswer = 64;

// Strict JSON: one object or array and nothing after it, valid UTF-8, no
// comments, at most `deepestAnswer` levels deep.
nlohmann::json decodeAnswer(std::string_view text);

// Reading an answer without trusting its shape: the member `key` of `value`
// when `value` is an object and the member is of that kind; nullptr otherwise.
const std::string* textAt(const nlohmann::json& value, std::string_view key);
const nlohmann::json* objectAt(const nlohmann::json& value, std::string_view key);
const nlohmann::json* listAt(const nlohmann::json& value, std::string_view key);

}  // namespace quillmere::spotify
