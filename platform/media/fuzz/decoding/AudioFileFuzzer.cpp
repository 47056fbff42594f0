// Untrusted bytes through the whole decoding path: open, measure, read, seek.
// The input is reached through an in-memory source only, so any attempt by a
// demuxer to open something else fails inside SafeInput.
#include "platform/media/AudioFile.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere::platform;
  av_log_set_level(AV_LOG_QUIET);
  try {
    auto file = AudioFile::open(ByteSource::memory({data, size}));
    // Bounds the work per input; real files may be long, fuzz inputs need not be.
    std::vector<float> buffer(4096 * static_cast<size_t>(file->channels()));
    for (int i = 0; i < 8 && file->read(buffer.data(), 4096) > 0; ++i) {
    }
    file->seek(file->frameCount() / 2);
    file->read(buffer.data(), 4096);
  } catch (const AudioFileError&) {
  }
  return 0;
}
