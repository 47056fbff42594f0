#include "library/ArtworkThumbnails.hpp"

#include <charconv>
#include <cstdint>
#include <system_error>

#include "library/ContentHash.hpp"
#include "platform/media/ArtworkThumbnail.hpp"
#include "platform/store/AtomicFile.hpp"

namespace quillmere::library {

namespace fs = std::filesystem;

// Thumbnails stay small enough for a long library list to load quickly.
constexpr int thumbnailPixels = 256;

std::string decimalSecondsText(std::optional<double> seconds) {
  char buffer[64];
  // Fixed notation without a precision is the shortest text that reads back as
  // the same double.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds.value_or(0.0), std::chars_format::fixed);
  std::string text(buffer, error == std::errc() ? end : buffer);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// The double nearest to the exact seconds since 1970. The nanosecond count
// itself (about 1.7e18) is past what a double holds exactly, so the exact
// decimal text of the two integer parts is what gets rounded, once.
double secondsSince1970(std::chrono::system_clock::time_point time) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  const auto magnitude = ns < 0 ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  const std::string fraction = std::to_string(magnitude % 1'000'000'000);
  const std::string exact = (ns < 0 ? "-" : "") + std::to_string(magnitude / 1'000'000'000) + "." +
                            std::string(9 - fraction.size(), '0') + fraction;
  double seconds = 0;
  std::from_chars(exact.data(), exact.data() + exact.size(), seconds);
  return seconds;
}

std::string coverKeyText(const fs::path& cover, std::optional<std::chrono::system_clock::time_point> modified) {
  std::optional<double> seconds;
  if (modified) seconds = secondsSince1970(*modified);
  // The raw path bytes: a name that is not UTF-8 still names one cover.
  return cover.native() + decimalSecondsText(seconds);
}

ArtworkThumbnails::ArtworkThumbnails(fs::path artworkDirectory) : artworkDirectory_(std::move(artworkDirectory)) {}

std::optional<std::string> ArtworkThumbnails::thumbnail(const ImageSource& source, const std::string& id,
                                                        ArtworkBatch& batch) const {
  // An id always stands for the same source, so a whole thumbnail under its
  // name is taken as made; testing first keeps every picture from being
  // decoded again at each scan.
  if (batch.has(id)) return id;

  std::optional<platform::Bytes> read;
  const platform::Bytes* bytes = std::get_if<platform::Bytes>(&source);
  if (!bytes) {
    try {
      read = platform::readFileIfPresent(std::get<fs::path>(source));
    } catch (const std::system_error&) {
    }
    if (!read) return std::nullopt;
    bytes = &*read;
  }
  auto jpeg = platform::makeJpegThumbnail(*bytes, thumbnailPixels);
  if (!jpeg) return std::nullopt;
  batch.add(id, std::move(*jpeg));
  return id;
}

std::optional<std::string> ArtworkThumbnails::artworkID(
    const std::vector<platform::MetadataItem>& common, const std::optional<fs::path>& cover,
    std::optional<std::chrono::system_clock::time_point> coverModified, CoverArtworkCache& cache,
    ArtworkBatch& batch) const {
  // Only the first picture is tried: later ones are usually back covers or
  // artist photos.
  const auto pictures = platform::metadataItems(common, platform::commonIdentifierArtwork);
  if (!pictures.empty() && pictures.front()->dataValue && !pictures.front()->dataValue->empty()) {
    const auto& data = *pictures.front()->dataValue;
    if (auto id = thumbnail(data, hash(data), batch)) return id;
  }
  if (!cover) return std::nullopt;

  const auto& key = cover->native();
  if (const auto cached = cache.find(key); cached != cache.end()) {
    if (cached->second.empty()) return std::nullopt;
    return cached->second;
  }
  const auto id = hash(platform::asBytes(coverKeyText(*cover, coverModified)));
  std::error_code error;
  std::optional<std::string> made;
  if (fs::is_regular_file(*cover, error)) made = thumbnail(*cover, id, batch);
  cache[key] = made.value_or(std::string());
  return made;
}

}  // namespace quillmere::library
