#include "platform/media/Mp4EditList.hpp"

#include <array>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace quillmere::platform {
namespace {

// moov is small next to the media; a larger one is not worth reading here.
constexpr std::int64_t kMaxMoovBytes = 64 << 20;

class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  bool has(std::size_t at, std::size_t count) const { return at <= bytes_.size() && count <= bytes_.size() - at; }
  std::uint32_t u32(std::size_t at) const {
    return static_cast<std::uint32_t>(bytes_[at]) << 24 | static_cast<std::uint32_t>(bytes_[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes_[at + 2]) << 8 | bytes_[at + 3];
  }
  std::uint64_t u64(std::size_t at) const { return static_cast<std::uint64_t>(u32(at)) << 32 | u32(at + 4); }
  std::string_view type(std::size_t at) const { return {reinterpret_cast<const char*>(bytes_.data() + at), 4}; }

 private:
  const std::vector<std::uint8_t>& bytes_;
};

struct Box {
  std::size_t body = 0;  // offset of the contents
  std::size_t end = 0;
  std::string_view type;
};

// The child boxes of [from, end), stopping at the first malformed one.
std::vector<Box> children(const Reader& in, std::size_t from, std::size_t end) {
  std::vector<Box> boxes;
  while (from + 8 <= end && in.has(from, 8)) {
    std::uint64_t size = in.u32(from);
    std::size_t header = 8;
    if (size == 1) {
      if (!in.has(from, 16)) break;
      size = in.u64(from + 8);
      header = 16;
    } else if (size == 0) {
      size = end - from;
    }
    if (size < header || size > end - from) break;
    boxes.push_back({from + header, from + static_cast<std::size_t>(size), in.type(from + 4)});
    from += static_cast<std::size_t>(size);
  }
  return boxes;
}

const Box* child(const std::vector<Box>& boxes, std::string_view type) {
  for (const auto& box : boxes)
    if (box.type == type) return &box;
  return nullptr;
}

// Version 0 and 1 "full boxes" put the time scale and duration at different places.
std::optional<std::pair<std::uint64_t, std::uint64_t>> scaleAndDuration(const Reader& in, const Box& box) {
  if (!in.has(box.body, 4) || box.end - box.body < 4) return std::nullopt;
  const bool wide = in.u32(box.body) >> 24 == 1;
  const std::size_t at = box.body + 4 + (wide ? 16 : 8);
  if (at + (wide ? 12 : 8) > box.end) return std::nullopt;
  return std::pair{static_cast<std::uint64_t>(in.u32(at)), wide ? in.u64(at + 4) : in.u32(at + 4)};
}

std::optional<std::vector<std::uint8_t>> readMoov(ByteSource& source) {
  std::int64_t at = 0;
  const std::int64_t size = source.size();
  std::array<std::uint8_t, 16> header{};
  while (size < 0 || at + 8 <= size) {
    if (source.seekTo(at) != at || source.read(header.data(), 16) < 8) return std::nullopt;
    std::uint64_t length = static_cast<std::uint64_t>(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3];
    std::int64_t skip = 8;
    if (length == 1) {
      length = 0;
      for (int i = 8; i < 16; ++i) length = length << 8 | header[i];
      skip = 16;
    }
    if (length == 0 || length < static_cast<std::uint64_t>(skip) ||
        length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - at))
      return std::nullopt;
    if (std::memcmp(header.data() + 4, "moov", 4) == 0) {
      if (length > static_cast<std::uint64_t>(kMaxMoovBytes)) return std::nullopt;
      std::vector<std::uint8_t> moov(static_cast<std::size_t>(length));
      if (source.seekTo(at) != at) return std::nullopt;
      std::size_t got = 0;
      while (got < moov.size()) {
        const long n = source.read(moov.data() + got, static_cast<long>(moov.size() - got));
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
      }
      return moov;
    }
    at += static_cast<std::int64_t>(length);
  }
  return std::nullopt;
}

std::optional<std::int64_t> countFromMoov(const std::vector<std::uint8_t>& moov, std::uint32_t trackId, int rate) {
  const Reader in(moov);
  const auto top = children(in, 8, moov.size());
  const Box* mvhd = child(top, "mvhd");
  const auto movie = mvhd ? scaleAndDuration(in, *mvhd) : std::nullopt;
  if (!movie || movie->first == 0) return std::nullopt;
  for (const auto& trak : top) {
    if (trak.type != "trak") continue;
    const auto parts = children(in, trak.body, trak.end);
    const Box* tkhd = child(parts, "tkhd");
    if (!tkhd || !in.has(tkhd->body, 4)) continue;
    const std::size_t idAt = tkhd->body + 4 + (in.u32(tkhd->body) >> 24 == 1 ? 16 : 8);
    if (idAt + 4 > tkhd->end || in.u32(idAt) != trackId) continue;

    const Box* mdia = child(parts, "mdia");
    const auto mediaParts = mdia ? children(in, mdia->body, mdia->end) : std::vector<Box>{};
    const Box* mdhd = child(mediaParts, "mdhd");
    const auto media = mdhd ? scaleAndDuration(in, *mdhd) : std::nullopt;
    const Box* edts = child(parts, "edts");
    const auto edits = edts ? children(in, edts->body, edts->end) : std::vector<Box>{};
    const Box* elst = child(edits, "elst");
    if (!media || media->first == 0 || !elst || !in.has(elst->body, 8)) return std::nullopt;
    const bool wide = in.u32(elst->body) >> 24 == 1;
    const std::size_t entrySize = wide ? 20 : 12;
    if (in.u32(elst->body + 4) != 1 || elst->body + 8 + entrySize > elst->end) return std::nullopt;
    const std::size_t entry = elst->body + 8;
    const std::uint64_t segment = wide ? in.u64(entry) : in.u32(entry);
    const std::int64_t mediaTime = wide ? static_cast<std::int64_t>(in.u64(entry + 8))
                                        : static_cast<std::int32_t>(in.u32(entry + 4));
    if (mediaTime < 0 || static_cast<std::uint64_t>(mediaTime) >= media->second) return std::nullopt;

    const auto [trackScale, mediaDuration] = *media;
    const auto movieScale = movie->first;
    const std::uint64_t played = mediaDuration - static_cast<std::uint64_t>(mediaTime);
    if (segment > std::numeric_limits<std::uint64_t>::max() / trackScale) return std::nullopt;
    // The edit's end in the track's units, and how far one movie tick reaches.
    const long double edited = static_cast<long double>(segment) * trackScale / movieScale;
    const long double tick = static_cast<long double>(trackScale) / movieScale + 1;
    const long double gap = edited - static_cast<long double>(played);
    if (gap > tick || gap < -tick) return std::nullopt;
    return static_cast<std::int64_t>(static_cast<long double>(played) * rate / trackScale + 0.5L);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> mp4EditedFrameCount(ByteSource& source, std::uint32_t trackId, int rate) {
  if (rate <= 0) return std::nullopt;
  const std::int64_t offset = source.offset();
  const auto moov = readMoov(source);
  source.seekTo(offset);
  return moov ? countFromMoov(*moov, trackId, rate) : std::nullopt;
}

}  // namespace quillmere::platform
