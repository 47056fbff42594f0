#include "cast-bridge/BodyFields.hpp"

#include <charconv>

namespace quillmere::cast {
namespace {

// from_chars takes "-" but not "+"; a plus before a digit or point is the same number.
std::string_view withoutPlus(std::string_view text) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return text;
}

}  // namespace

std::optional<std::string> fieldOf(const BodyFields& body, const std::string& key) {
  const auto found = body.find(key);
  if (found == body.end()) return std::nullopt;
  return found->second;
}

std::optional<double> parseNumber(std::string_view text) {
  text = withoutPlus(text);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  text = withoutPlus(text);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace quillmere::cast
