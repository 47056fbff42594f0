/*
 * Builds the text of a response head, ending in the blank line after which a body may follow. The
 * caller supplies the length, which is written as given; emptyResponseHead goes through the same
 * builder with a length of 0.
 */
#include "server/ResponseHead.hpp"

#include <algorithm>

namespace quillmere::server {
namespace {
// The Cast shares must be fetchable from the receiver's origin; when their lines
// say so, the same-origin default would contradict them.
constexpr std::string_view crossOriginLine = "Cross-Origin-Resource-Policy: cross-origin";
}

std::string responseHead(std::string_view status, std::string_view contentType, std::uint64_t length,
                         std::span<const std::string> extra) {
  std::string head;
  head.reserve(256);
  head.append("HTTP/1.1 ").append(status).append("\r\n");
  head.append("Content-Type: ").append(contentType).append("\r\n");
  head.append("Content-Length: ").append(std::to_string(length)).append("\r\n");
  head.append("Cache-Control: no-store\r\n");
  head.append("X-Content-Type-Options: nosniff\r\n");
  head.append("Connection: close\r\n");
  // The whole line is compared byte for byte, so only exactly this text in extra keeps the
  // same-origin line out.
  if (std::find(extra.begin(), extra.end(), crossOriginLine) == extra.end())
    head.append("Cross-Origin-Resource-Policy: same-origin\r\n");
  for (const auto& line : extra) head.append(line).append("\r\n");
  head.append("\r\n");
  return head;
}

std::string emptyResponseHead(std::string_view status, std::span<const std::string> extra) {
  return responseHead(status, "text/plain", 0, extra);
}

}  // namespace quillmere::server
