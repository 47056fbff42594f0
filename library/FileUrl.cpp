#include "library/FileUrl.hpp"

#include "platform/text/Utf8.hpp"

namespace quillmere::library {
namespace {

// The characters a URL path keeps literally (RFC 3986 pchar and "/"), as the
// file URLs of other programs write them.
bool keptLiterally(unsigned char c) {
  // Explicit ASCII ranges keep the result independent of the locale.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '/': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@':
      return true;
    default:
      return false;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string fileUrlText(std::string_view bytes, bool directory) {
  std::string out;
  out.reserve(bytes.size() + 16);
  appendFileUrlText(out, bytes, directory);
  return out;
}

void appendFileUrlText(std::string& out, std::string_view bytes, bool directory) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out += "file://";
  for (unsigned char c : bytes) {
    if (keptLiterally(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  if (directory && out.back() != '/') out.push_back('/');
}

std::optional<std::string> pathBytesFromFileUrl(std::string_view text) {
  constexpr std::string_view scheme = "file://";
  if (text.substr(0, scheme.size()) != scheme) return std::nullopt;
  text.remove_prefix(scheme.size());
  if (text.substr(0, 9) == "localhost") text.remove_prefix(9);
  if (text.empty() || text.front() != '/') return std::nullopt;
  std::string path;
  path.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // Both digits must lie inside the text; "%4" at the end is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      // A zero byte would cut the path short wherever it is used as a C string.
      if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
      path.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c <= 0x20 || c >= 0x7F || c == '?' || c == '#') {
      return std::nullopt;
    } else {
      path.push_back(static_cast<char>(c));
    }
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string displayText(const std::filesystem::path& path) { return platform::decodeUtf8Lossy(path.native()); }

}  // namespace quillmere::library
