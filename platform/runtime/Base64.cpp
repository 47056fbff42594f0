#include "platform/runtime/Base64.hpp"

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

}  // namespace

std::string base64Encode(ByteView bytes) {
  return encode(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::string base64UrlEncode(ByteView bytes) {
  return encode(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

}  // namespace quillmere::platform
