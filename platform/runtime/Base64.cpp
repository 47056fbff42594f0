#include "platform/runtime/Base64.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace quillmere::platform {

namespace {

std::string encode(ByteView bytes, std::string_view alphabet, bool pad) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const std::uint32_t group = (bytes[at] << 16) | (bytes[at + 1] << 8) | bytes[at + 2];
    for (int shift : {18, 12, 6, 0}) text += alphabet[(group >> shift) & 63];
  }
  const std::size_t left = bytes.size() - at;
  if (left == 1) {
    const std::uint32_t group = bytes[at] << 16;
    for (int shift : {18, 12}) text += alphabet[(group >> shift) & 63];
    if (pad) text += "==";
  } else if (left == 2) {
    const std::uint32_t group = (bytes[at] << 16) | (bytes[at + 1] << 8);
    for (int shift : {18, 12, 6}) text += alphabet[(group >> shift) & 63];
    if (pad) text += "=";
  }
  return text;
}

constexpr std::string_view standardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0-63 for an alphabet character, -1 for anything else ('=' included).
constexpr std::array<std::int8_t, 256> values = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(standardAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}();

}  // namespace

std::string base64Encode(ByteView bytes) {
  return encode(bytes, standardAlphabet, true);
}

std::string base64UrlEncode(ByteView bytes) {
  return encode(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const int padding = last ? (text[i + 3] == '=') + (text[i + 3] == '=' && text[i + 2] == '=') : 0;
    std::uint32_t group = 0;
    for (int k = 0; k < 4 - padding; ++k) {
      const int value = values[static_cast<unsigned char>(text[i + k])];
      if (value < 0) return std::nullopt;
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    group <<= 6 * padding;
    // The bits that padding stands for must be zero, so one byte string has one text.
    if (padding == 1 && (group & 0xFF) != 0) return std::nullopt;
    if (padding == 2 && (group & 0xFFFF) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

}  // namespace quillmere::platform
