#pragma once

// WAVE files written byte by byte, for the damaged and hostile headers that no
// encoder writes.
#include <cstdint>
#include <string>

namespace quillmere::platform::fixtures {

inline std::string littleEndian(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
  return out;
}

// A chunk that declares `declaredSize` bytes, followed by `body` (which may be
// fewer bytes, or more).
inline std::string chunk(const char* name, std::uint32_t declaredSize, const std::string& body) {
  return name + littleEndian(declaredSize, 4) + body;
}

// A well-formed chunk, padded to an even length.
inline std::string chunk(const char* name, const std::string& body) {
  return chunk(name, static_cast<std::uint32_t>(body.size()), body) + std::string(body.size() % 2, '\0');
}

// Mono 16-bit PCM at 8000 Hz: the format chunk, then `chunks`.
inline std::string wave(const std::string& chunks) {
  const std::string format = littleEndian(1, 2) + littleEndian(1, 2) + littleEndian(8000, 4) +
                             littleEndian(16000, 4) + littleEndian(2, 2) + littleEndian(16, 2);
  const std::string body = "WAVE" + chunk("fmt ", format) + chunks;
  return "RIFF" + littleEndian(static_cast<std::uint32_t>(body.size()), 4) + body;
}

// 50 frames of sample data.
inline std::string waveData() { return chunk("data", std::string(100, '\x10')); }

// The 174-byte file the decoding fuzzer found: 50 frames, then a LIST chunk
// that declares 0xdc01001a bytes around an INFO item that declares 2 GB.
inline std::string waveWithListPastTheEnd() {
  return wave(waveData() + chunk("LIST", 0xdc01001a, "INFO" + chunk("INAM", 0x7f000000, std::string(10, 'A'))));
}

}  // namespace quillmere::platform::fixtures
