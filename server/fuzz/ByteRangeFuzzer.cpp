// Range values against file sizes: every satisfiable answer must lie inside the file.
#include "server/ByteRange.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

using quillmere::server::ByteRange;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t fileSize = 0;
  std::memcpy(&fileSize, data, 8);
  // Mostly small sizes, so the boundaries are reached, now and then huge ones.
  if (!(fileSize & 1)) fileSize = (fileSize >> 1) % 4096;
  const std::string_view value(reinterpret_cast<const char*>(data + 8), size - 8);
  const ByteRange range = ByteRange::decide(value, fileSize);
  if (range.kind == ByteRange::Kind::partial &&
      (fileSize == 0 || range.first > range.last || range.last >= fileSize || range.length() == 0))
    std::abort();
  if (range.kind == ByteRange::Kind::whole) std::abort();  // a value is present, so never "whole"
  return 0;
}
