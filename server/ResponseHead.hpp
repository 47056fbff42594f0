#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::server {

// The one builder of every response head of the page server and the Cast file
// shares: status line, type, length and the fixed lines, then `extra` in order.
// Every connection carries one request, hence "Connection: close" always.
std::string responseHead(std::string_view status, std::string_view contentType, std::uint64_t length,
                         std::span<const std::string> extra = {});

// The head of an error answer: text/plain, no body.
std::string emptyResponseHead(std::string_view status, std::span<const std::string> extra = {});

}  // namespace quillmere::server
