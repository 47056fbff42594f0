#include "library/JsonWriter.hpp"

#include <charconv>
#include <cmath>

#include "platform/text/Utf8.hpp"

namespace quillmere::library {
namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendUnitEscape(std::string& out, std::uint32_t unit) {
  const char escape[] = {'\\',
                         'u',
                         hexDigits[(unit >> 12) & 15],
                         hexDigits[(unit >> 8) & 15],
                         hexDigits[(unit >> 4) & 15],
                         hexDigits[unit & 15]};
  out.append(escape, sizeof escape);
}

void appendCodePointEscape(std::string& out, std::uint32_t c) {
  if (c < 0x10000) {
    appendUnitEscape(out, c);
    return;
  }
  c -= 0x10000;
  appendUnitEscape(out, 0xD800 | (c >> 10));
  appendUnitEscape(out, 0xDC00 | (c & 0x3FF));
}

// Bytes written as they are: printable ASCII that needs no escape.
bool plain(unsigned char c, JsonStyle style) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && !(style.escapeSlash && c == '/');
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text, JsonStyle style) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Most text needs no escape at all: copy runs of it in one go.
    std::size_t run = i;
    while (run < text.size() && plain(static_cast<unsigned char>(text[run]), style)) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '/':
          out += "\\/";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          appendUnitEscape(out, c);
      }
      ++i;
      continue;
    }
    const auto sequence = platform::utf8SequenceAt(text, i);
    if (style.asciiOnly) {
      appendCodePointEscape(out, sequence.length ? sequence.codePoint : 0xFFFD);
    } else if (sequence.length) {
      out.append(text.data() + i, sequence.length);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += sequence.length ? sequence.length : 1;
  }
  out.push_back('"');
}

void appendJsonNumber(std::string& out, double value) {
  char buffer[32];
  const auto result = value == std::trunc(value) && std::fabs(value) < 9.0e15
                          ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(value))
                          : std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void appendJsonInteger(std::string& out, std::int64_t value) {
  char buffer[24];
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

void appendJsonKey(std::string& out, std::string_view key, bool& first) {
  if (!first) out.push_back(',');
  first = false;
  out.push_back('"');
  out.append(key);
  out += "\":";
}

}  // namespace quillmere::library
