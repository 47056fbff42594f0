#include "platform/media/RiffChunks.hpp"

#include <cctype>
#include <cstdint>
#include <cstring>

namespace quillmere::platform {
namespace {

constexpr long kChunkHeaderSize = 8;

bool readAt(ByteSource& source, std::int64_t offset, std::uint8_t* buffer, long size) {
  if (source.seekTo(offset) != offset) return false;
  for (long got = 0; got < size;) {
    long n = source.read(buffer + got, size - got);
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

std::uint32_t littleEndian32(const std::uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

bool isFourCC(const std::uint8_t* bytes) {
  for (int i = 0; i < 4; ++i)
    if (!std::isprint(bytes[i])) return false;
  return true;
}

bool isWave(const std::uint8_t* head) {
  const bool riff = std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0 ||
                    std::memcmp(head, "BW64", 4) == 0;
  return riff && std::memcmp(head + 8, "WAVE", 4) == 0;
}

}  // namespace

bool riffChunksFit(ByteSource& source) {
  const std::int64_t end = source.size();
  std::uint8_t head[12];
  if (end < 0 || !readAt(source, 0, head, sizeof head) || !isWave(head)) return true;
  std::uint8_t chunk[kChunkHeaderSize];
  for (std::int64_t at = sizeof head; at + kChunkHeaderSize <= end;) {
    // A writer that left out a pad byte misaligns the walk; the bytes then
    // are no chunk header, and nothing is judged from them.
    if (!readAt(source, at, chunk, kChunkHeaderSize) || !isFourCC(chunk)) return true;
    const std::int64_t size = littleEndian32(chunk + 4);
    const std::int64_t next = at + kChunkHeaderSize + size;
    if (next > end) return std::memcmp(chunk, "data", 4) == 0;
    // Chunks start on even offsets.
    at = next + (size & 1);
  }
  return true;
}

}  // namespace quillmere::platform
