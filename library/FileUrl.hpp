#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::library {

// File URLs carry a path's raw bytes: every byte outside the few that a URL
// path may hold literally is percent-encoded, so a file name that is not
// UTF-8 survives the catalog unchanged and the text is always plain ASCII.
// Directories end with "/".
std::string fileUrlText(std::string_view pathBytes, bool directory = false);
// The same text appended to `out`.
void appendFileUrlText(std::string& out, std::string_view pathBytes, bool directory = false);

// The absolute path of a "file://" URL ("file://localhost/" too), its escapes
// decoded to bytes. Nothing for other schemes, relative paths, a bad or NUL
// escape, a query or fragment, or bytes a URL may not hold literally. A
// trailing "/" is dropped (but "/" stays "/").
std::optional<std::string> pathBytesFromFileUrl(std::string_view text);
inline std::optional<std::filesystem::path> pathFromFileUrl(std::string_view text) {
  auto bytes = pathBytesFromFileUrl(text);
  if (!bytes) return std::nullopt;
  return std::filesystem::path(std::move(*bytes));
}

// What a person reads for a path: its bytes decoded with U+FFFD where they are
// not UTF-8.
std::string displayText(const std::filesystem::path& path);

}  // namespace quillmere::library
