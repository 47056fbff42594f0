#include "cast-bridge/LoadRequest.hpp"

#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "corvane/model/MediaMetadata.hpp"
#include "platform/runtime/Uuid.hpp"
#include "platform/text/Graphemes.hpp"

namespace quillmere::cast {
namespace {

// Longest texts the receiver is given, in characters as people count them.
constexpr std::size_t kTitleCharacters = 400;
constexpr std::size_t kNameCharacters = 300;
constexpr const char* kUntitled = "Quillmere";

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::optional<std::string> cut(const std::optional<std::string>& text, std::size_t characters) {
  if (!text) return std::nullopt;
  return platform::prefixCharacters(*text, characters);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const auto at = text.find(separator);
    const auto piece = text.substr(0, at);
    if (!piece.empty()) pieces.push_back(piece);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return pieces;
}

// The last path segment's extension: what follows its last "." (none for a
// name that starts with its only ".").
std::string pathExtension(std::string_view path) {
  const auto segments = split(path, '/');
  if (segments.empty()) return {};
  const auto name = segments.back();
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return lowerAscii(name.substr(dot + 1));
}

}  // namespace

std::optional<LoadRequest> LoadRequest::parse(const BodyFields& body, const platform::Url& origin) {
  const auto track = fieldOf(body, "track");
  if (!track || !platform::Uuid::parse(*track)) return std::nullopt;
  LoadRequest request;
  request.track = *track;
  if (const auto url = fieldOf(body, "url")) request.url = origin.resolve(*url);
  request.file = fieldOf(body, "file");
  request.live = fieldOf(body, "live") == "true";
  request.autoplay = fieldOf(body, "autoplay") == "true";
  if (!request.live) {
    if (const auto text = fieldOf(body, "duration")) {
      const auto value = parseNumber(*text);
      if (value && std::isfinite(*value) && *value > 0) request.duration = *value;
    }
    if (const auto text = fieldOf(body, "position")) {
      const auto value = parseNumber(*text);
      if (value && std::isfinite(*value)) request.position = std::max(*value, 0.0);
    }
  }
  request.title = cut(fieldOf(body, "title"), kTitleCharacters).value_or(kUntitled);
  request.artist = cut(fieldOf(body, "artist"), kNameCharacters);
  request.album = cut(fieldOf(body, "album"), kNameCharacters);
  return request;
}

corvane::MediaInformation LoadRequest::media(const std::string& url, const std::string& contentType) const {
  corvane::MediaInformation media;
  media.contentId = url;
  media.contentURL = url;
  media.streamType = live ? corvane::StreamType::live : corvane::StreamType::buffered;
  media.contentType = contentType;
  media.metadata = corvane::MediaMetadata::musicTrack(title, artist, album);
  media.duration = duration;
  return media;
}

std::optional<std::string> castMediaType(std::string_view extension) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types = {{
      {"mp3", "audio/mpeg"},
      {"aac", "audio/aac"},
      {"m4a", "audio/mp4"},
      {"mp4", "audio/mp4"},
      {"flac", "audio/flac"},
      {"wav", "audio/wav"},
      {"oga", "audio/ogg"},
      {"ogg", "audio/ogg"},
      {"opus", "audio/ogg"},
      {"m3u8", "application/x-mpegURL"},
  }};
  for (const auto& [known, type] : types) {
    if (known == extension) return std::string(type);
  }
  return std::nullopt;
}

bool isReachableLink(const platform::Url& link) {
  const std::string scheme = link.scheme();
  if (scheme != "http" && scheme != "https") return false;
  const std::string host = lowerAscii(link.host());
  if (host.empty() || link.hasCredentials()) return false;
  return host != "localhost" && host.rfind("127.", 0) != 0 && host != "[::1]" && host != "::1";
}

std::string linkMediaType(const platform::Url& link) {
  const std::string path = lowerAscii(link.path());
  if (auto type = castMediaType(pathExtension(path))) return *type;
  const auto segments = split(path, '/');
  if (!segments.empty()) {
    const auto words = split(segments.back(), '-');
    if (!words.empty()) {
      if (auto type = castMediaType(words.front())) return *type;
    }
  }
  return "audio/mpeg";
}

}  // namespace quillmere::cast
