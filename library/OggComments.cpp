#include "library/OggComments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "library/TagRules.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Utf8.hpp"

namespace quillmere::library {
namespace {

// Comment packets sit at the start of the stream; a picture comment larger than
// this is not worth reading the rest of the file for.
constexpr std::size_t readLimit = 524288;
// The fixed part of an Ogg page header; its last byte, index 26, counts the lacing values that
// follow.
constexpr std::size_t pageHeaderSize = 27;

constexpr std::array<std::string_view, 6> wantedNames{"ARTIST", "PERFORMER", "TITLE", "ALBUM", "ALBUMARTIST",
                                                      "ALBUM ARTIST"};

bool beginsWith(platform::ByteView bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// Closes the descriptor on each way out of readStart. Copying is deleted because two owners would
// close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Up to `limit` bytes from the start; short only at the end of the file.
std::optional<platform::Bytes> readStart(const std::filesystem::path& file, std::size_t limit) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::nullopt;
  // No larger than the file: most are far smaller than the limit.
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uintmax_t>(info.st_size) < limit) {
    limit = static_cast<std::size_t>(info.st_size) + 1;
  }
  platform::Bytes bytes(limit);
  std::size_t filled = 0;
  while (filled < limit) {
    const auto n = ::read(fd.get(), bytes.data() + filled, limit - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

// Reads a little-endian 32-bit length at q, advancing q; nothing when fewer
// than 4 bytes remain.
std::optional<std::size_t> readLength(platform::ByteView packet, std::size_t& q) {
  if (q + 4 > packet.size()) return std::nullopt;
  // Bytes 05 01 00 00 give 5 + 256 = 261. Widening before the shift keeps the top byte out of an
  // int's sign bit.
  const std::size_t value = std::size_t(packet[q]) | std::size_t(packet[q + 1]) << 8 |
                            std::size_t(packet[q + 2]) << 16 | std::size_t(packet[q + 3]) << 24;
  q += 4;
  return value;
}

}  // namespace

OggCommentMap readComments(platform::ByteView packet, std::size_t offset) {
  std::size_t q = offset;
  const auto vendorLength = readLength(packet, q);
  if (!vendorLength || packet.size() - q < *vendorLength) return {};
  q += *vendorLength;
  const auto count = readLength(packet, q);
  // Each comment needs at least its 4-byte length, so a larger count is a lie.
  if (!count || *count > (packet.size() - q) / 4) return {};

  OggCommentMap result;
  for (std::size_t i = 0; i < *count; ++i) {
    const auto length = readLength(packet, q);
    // A comment cut short ends the loop but keeps the entries already read.
    if (!length || packet.size() - q < *length) break;
    const auto comment = platform::decodeUtf8Lossy(platform::asText(packet.subspan(q, *length)));
    q += *length;

    // Leading '=' signs are skipped, so "=TITLE=Rain" still gives the name TITLE and the value
    // Rain.
    const auto nameStart = comment.find_first_not_of('=');
    if (nameStart == std::string::npos) continue;
    const auto equals = comment.find('=', nameStart);
    if (equals == std::string::npos || equals + 1 == comment.size()) continue;
    const auto name = platform::uppercased(std::string_view(comment).substr(nameStart, equals - nameStart));
    bool wanted = false;
    for (auto candidate : wantedNames) wanted = wanted || candidate == name;
    // A name counts as taken only once a usable value is stored: "TITLE=unknown" followed by
    // "TITLE=Rain" stores Rain.
    if (!wanted || result.contains(name)) continue;
    if (auto value = tagValue(std::string_view(comment).substr(equals + 1))) result.emplace(name, std::move(*value));
  }
  return result;
}

OggCommentMap oggComments(const std::filesystem::path& file) {
  const auto read = readStart(file, readLimit);
  if (!read || read->empty()) return {};
  const platform::ByteView bytes(*read);
  const auto size = bytes.size();

  platform::Bytes packet;
  bool flac = false;
  std::size_t offset = 0;
  while (offset + pageHeaderSize <= size) {
    if (!beginsWith(bytes.subspan(offset), "OggS")) break;
    const std::size_t segments = bytes[offset + 26];
    std::size_t p = offset + pageHeaderSize + segments;
    if (p > size) return {};
    for (std::size_t i = 0; i < segments; ++i) {
      const std::size_t lacing = bytes[offset + pageHeaderSize + i];
      if (p + lacing > size) return {};
      // A 600-byte packet arrives as 255, 255, 90; one of 510 bytes as 255, 255, 0, where the zero
      // ends it.
      packet.insert(packet.end(), bytes.begin() + p, bytes.begin() + p + lacing);
      p += lacing;
      // A lacing value of 255 means the packet goes on, possibly on the next page.
      if (lacing == 255) continue;
      const platform::ByteView complete(packet);
      if (beginsWith(complete, "OpusTags")) return readComments(complete, 8);
      if (beginsWith(complete, "\x03vorbis")) return readComments(complete, 7);
      // FLAC packets start with a 4-byte block header. The mask removes the last-block flag,
      // leaving the block type, where 4 is a Vorbis comment.
      if (flac && complete.size() > 3 && (complete[0] & 0x7F) == 4) return readComments(complete, 4);
      if (beginsWith(complete, "\x7F" "FLAC")) flac = true;
      packet.clear();
    }
    offset = p;
  }
  return {};
}

}  // namespace quillmere::library
