#include "app/QuillmereRelease.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <stdexcept>

#include "platform/net/ServiceUrl.hpp"

namespace quillmere::app {

std::optional<std::vector<std::int64_t>> QuillmereRelease::versionComponents(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    // Empty pieces are kept, so "1.4." splits into "1", "4" and "" and passes the count below, but
    // fails the empty check in the loop.
    pieces.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() != 3) return std::nullopt;
  std::vector<std::int64_t> numbers;
  for (auto piece : pieces) {
    // The digit test comes first because from_chars would accept a leading minus sign, as in
    // "1.-4.0".
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    numbers.push_back(value);
  }
  return numbers;
}

bool QuillmereRelease::isNewer(std::string_view version, std::string_view other) {
  auto mine = versionComponents(version);
  auto theirs = versionComponents(other);
  // Vectors compare number by number from the left, so 1.10.0 is newer than 1.9.9, which a text
  // comparison would get wrong. Equal versions give false.
  return mine && theirs && *theirs < *mine;
}

QuillmereRelease QuillmereRelease::decode(std::string_view body) {
  // With exceptions turned off, malformed text yields a discarded value, which is reported with
  // the same error as a body that is not an object.
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) throw std::runtime_error("The update answer is not a JSON object.");
  auto found = parsed.find("version");
  if (found == parsed.end() || !found->is_string()) throw std::runtime_error("The update answer has no version.");
  QuillmereRelease release{found->get<std::string>()};
  if (!versionComponents(release.version)) throw std::runtime_error("The update answer's version cannot be read.");
  return release;
}

bool QuillmereRelease::isSite(std::string_view text) {
  // The paths of the service and the downloads are appended to the text as it
  // stands: a whole base URL ending in "/", not a bare host.
  if (text.empty() || text.back() != '/' || text.find("://") == std::string_view::npos) return false;
  return platform::serviceUrl(text).has_value();
}

std::string QuillmereRelease::siteFrom(const std::optional<std::string>& replacement, const std::string& site) {
  return replacement && isSite(*replacement) ? *replacement : site;
}

std::string QuillmereRelease::latestURL(const std::string& site) { return site + "updates/latest.json"; }

std::string QuillmereRelease::downloadURL(const std::string& site, const std::string& version) {
  return site + "downloads/Quillmere-" + version + "-Linux.tar.gz";
}

}  // namespace quillmere::app
