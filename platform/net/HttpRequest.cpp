/*
 * Looks up a response header whatever its letter case, scanning in arrival order; std::equal gets
 * both ends of both names, so "content" does not match "content-type".
 */
#include "platform/net/HttpRequest.hpp"

#include <algorithm>
#include <cctype>

namespace quillmere::platform {

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
  auto same = [&](const std::string& candidate) {
    return std::equal(candidate.begin(), candidate.end(), name.begin(), name.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  };
  for (const auto& [key, value] : headers)
    if (same(key)) return value;
  return std::nullopt;
}

}  // namespace quillmere::platform
