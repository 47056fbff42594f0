#include "server/Route.hpp"

#include "library/MediaTypes.hpp"
#include "server/HttpStatus.hpp"

#include <charconv>
#include <cmath>

namespace quillmere::server {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The root must match before the second substr runs: on a path shorter than root that call would
// throw, and the && prevents it.
bool isUnderTrackFolder(std::string_view path, std::string_view root) {
  return startsWith(path, root) && startsWith(path.substr(root.size()), "/track/");
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isUrlCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?").find(c) != std::string_view::npos;
}

}  // namespace

bool isWellFormedUrl(std::string_view text) {
  bool fragment = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both hex digits must lie inside the text: "a%20" passes with i = 1 and size 4, while "a%2"
      // is refused before text[i + 2] is read.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
    } else if (c == '#') {
      if (fragment) return false;
      fragment = true;
    } else if (!isUrlCharacter(c)) {
      return false;
    }
  }
  return true;
}

std::optional<double> parseSpectrumSeconds(std::string_view text) {
  // A "+" may lead (from_chars refuses it); blanks never, and the locale's
  // decimal mark plays no part.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "1.5x" is caught by the end test. It
  // also accepts "inf" and "nan", which isfinite refuses.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0)
    return std::nullopt;
  return value;
}

namespace {

std::optional<std::int64_t> parseFrameNumber(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

std::optional<PcmWindow> parsePcmWindow(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto first = parseFrameNumber(text.substr(0, comma));
  const auto count = parseFrameNumber(text.substr(comma + 1));
  if (!first || !count || *count < 1) return std::nullopt;
  return PcmWindow{*first, *count};
}

Route routeRequest(const RequestHead& head, const RouteTable& table) {
  const auto host = head.header("host");
  if (head.requestLine.size() != 3 || !host || *host != table.expectedHost) return ErrorRoute{status::badRequest};

  const std::string& method = head.requestLine[0];
  if (method != "GET" && method != "HEAD") return ErrorRoute{status::methodNotAllowed};
  const bool headOnly = method == "HEAD";

  const std::string_view target = head.requestLine[1];
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::optional<std::string_view> query =
      question == std::string_view::npos ? std::nullopt : std::optional(target.substr(question + 1));

  if (path == "/spotify/callback" || path == "/tidal/callback") {
    if (headOnly) return ErrorRoute{status::badRequest};
    std::string url = std::string(table.origin).append(target.substr(1));
    if (!isWellFormedUrl(url)) return ErrorRoute{status::badRequest};
    return SignInRoute{std::move(url), path == "/tidal/callback"};
  }

  if (auto file = table.findMedia ? table.findMedia(path) : std::nullopt) {
    if (query && (isUnderTrackFolder(path, table.mediaRoot) || isUnderTrackFolder(path, table.folderMediaRoot))) {
      if (*query == "gapless-pcm" && !headOnly) return GaplessPcmRoute{std::move(*file)};
      if (startsWith(*query, "spectrum=")) {
        const auto seconds = parseSpectrumSeconds(query->substr(9));
        if (headOnly || !seconds) return ErrorRoute{status::badRequest};
        return SpectrumRoute{std::move(*file), *seconds};
      }
      if (startsWith(*query, "pcm-window=")) {
        const auto window = parsePcmWindow(query->substr(11));
        if (headOnly || !window) return ErrorRoute{status::badRequest};
        return PcmWindowRoute{std::move(*file), *window};
      }
    }
    const bool artwork = startsWith(path, table.mediaRoot) && startsWith(path.substr(table.mediaRoot.size()), "/art/");
    auto type = artwork ? std::optional<std::string>("image/jpeg") : library::libraryContentType(*file);
    if (type) return MediaRoute{std::move(*file), std::move(*type), head.header("range"), headOnly};
  }

  std::string name = path == "/" ? std::string("index.html") : std::string(path.substr(path.empty() ? 0 : 1));
  if (startsWith(path, "/") && table.hasPage && table.hasPage(name)) return PageRoute{std::move(name), headOnly};
  return ErrorRoute{status::notFound};
}

}  // namespace quillmere::server
