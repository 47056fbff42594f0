/*
 * Accepts any non-empty text without ASCII control bytes; spaces and UTF-8 bytes pass.
 */
#include "corvane/model/URLText.hpp"

namespace corvane {

bool isAcceptableURLText(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte above 0x7F would be negative and fail the 0x20 test
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace corvane
