// The ICY metadata parser on arbitrary stream bytes. The first two bytes pick
// the interval (1..65536) and the third the chunk size, so block and chunk
// edges fall everywhere.
#include <cstddef>
#include <cstdint>

#include "extras/ICYStreamMetadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quillmere::extras::ICYStreamMetadata;
  if (size < 3) return 0;
  const std::int64_t interval = (std::int64_t{data[0]} << 8 | data[1]) + 1;
  const std::size_t chunk = std::size_t{data[2]} + 1;
  ICYStreamMetadata parser(interval);
  std::size_t titles = 0;
  for (std::size_t at = 3; at < size; at += chunk) {
    const std::size_t length = at + chunk > size ? size - at : chunk;
    parser.consume({data + at, length}, [&](const std::string& title) {
      titles += title.size();
      if (parser.metadata.size() > 4080) __builtin_trap();
    });
    if (parser.metadata.size() > 4080 || parser.metadataRemaining > 4080 || parser.audioRemaining > interval) {
      __builtin_trap();
    }
  }
  ICYStreamMetadata::title({data, size});
  ICYStreamMetadata::intervalFromHeader({reinterpret_cast<const char*>(data), size});
  (void)titles;
  return 0;
}
