/*
 * Makes random UUIDs and converts them between 16 bytes and 36 characters of text, with one
 * formatter behind both letter cases.
 */
#include "platform/runtime/Uuid.hpp"

#include "platform/runtime/Bytes.hpp"
#include "platform/runtime/SecureRandom.hpp"

namespace quillmere::platform {
namespace {

std::string format(const Uuid& uuid, const char* digits) {
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
    // These byte positions put the hyphens at characters 8, 13, 18 and 23, where parse() expects
    // them.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[uuid.bytes[i] >> 4]);
    text.push_back(digits[uuid.bytes[i] & 0xF]);
  }
  return text;
}

}  // namespace

Uuid Uuid::random() {
  Uuid uuid;
  fillSecureRandom(uuid.bytes);
  // The top half of byte 6 holds the version and the top two bits of byte 8 the variant: 0xAB
  // becomes 0x4B here, and 0xFF becomes 0xBF below.
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
  return uuid;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid uuid;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int high = hexDigitValue(text[i]);
    // In range: the groups between hyphens have even lengths, so a pair stays inside its group,
    // and 32 digits fill exactly 16 bytes.
    int low = hexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    uuid.bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  return uuid;
}

std::string Uuid::upperText() const { return format(*this, "0123456789ABCDEF"); }
std::string Uuid::lowerText() const { return format(*this, "0123456789abcdef"); }

}  // namespace quillmere::platform
