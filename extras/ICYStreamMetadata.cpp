#include "extras/ICYStreamMetadata.hpp"

#include <algorithm>
#include <cctype>

#include "platform/text/CharacterClasses.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/LegacyEncodings.hpp"
#include "platform/text/Utf8.hpp"

namespace quillmere::extras {

namespace {

constexpr std::string_view titleKey = "StreamTitle='";
constexpr std::string_view titleEnd = "';";

// The key is ASCII, and no byte of a multi-byte UTF-8 sequence is ASCII, so a
// byte-wise comparison without case finds it exactly where a character-wise one would.
std::size_t findIgnoringAsciiCase(std::string_view text, std::string_view key) {
  auto found = std::search(text.begin(), text.end(), key.begin(), key.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return found == text.end() ? std::string_view::npos : static_cast<std::size_t>(found - text.begin());
}

}  // namespace

ICYStreamMetadata::ICYStreamMetadata(std::int64_t interval) : interval(interval), audioRemaining(interval) {}

void ICYStreamMetadata::consume(platform::ByteView chunk, const std::function<void(const std::string&)>& onTitle) {
  std::size_t position = 0;
  while (position < chunk.size()) {
    const auto left = static_cast<std::int64_t>(chunk.size() - position);
    if (audioRemaining > 0) {
      const auto skipped = std::min(left, audioRemaining);
      position += static_cast<std::size_t>(skipped);
      audioRemaining -= skipped;
    } else if (metadataRemaining > 0) {
      const auto taken = std::min(left, metadataRemaining);
      metadata.insert(metadata.end(), chunk.begin() + static_cast<std::ptrdiff_t>(position),
                      chunk.begin() + static_cast<std::ptrdiff_t>(position + static_cast<std::size_t>(taken)));
      position += static_cast<std::size_t>(taken);
      metadataRemaining -= taken;
      if (metadataRemaining == 0) {
        if (auto found = title(metadata)) onTitle(*found);
        metadata.clear();
        audioRemaining = interval;
      }
    } else {
      metadataRemaining = std::int64_t{chunk[position]} * 16;
      ++position;
      if (metadataRemaining == 0) audioRemaining = interval;
    }
  }
}

std::optional<std::string> ICYStreamMetadata::title(platform::ByteView block) {
  auto bytes = platform::asText(block);
  bytes = bytes.substr(0, bytes.find('\0'));
  std::optional<std::string> text;
  if (platform::isValidUtf8(bytes)) {
    text = std::string(bytes);
  } else {
    text = platform::decodeWindows1252(bytes);
  }
  if (!text) return std::nullopt;
  const std::string_view all = *text;
  const auto key = findIgnoringAsciiCase(all, titleKey);
  if (key == std::string_view::npos) return std::nullopt;
  const auto rest = all.substr(key + titleKey.size());
  const auto end = rest.find(titleEnd);
  if (end == std::string_view::npos) return std::nullopt;
  return platform::trimWhitespaceAndNewlines(platform::prefixCharacters(rest.substr(0, end), maxTitleCharacters));
}

std::optional<std::int64_t> ICYStreamMetadata::intervalFromHeader(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  if (value.empty()) return std::nullopt;
  std::int64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    // Past the limit the exact value no longer matters; stop before it overflows.
    number = std::min<std::int64_t>(number * 10 + (c - '0'), maxInterval + 1);
  }
  if (negative || number < 1 || number > maxInterval) return std::nullopt;
  return number;
}

}  // namespace quillmere::extras
