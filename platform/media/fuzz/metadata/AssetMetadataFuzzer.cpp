// Untrusted bytes through the tag and duration reader: TagLib picks its parser
// by the file's extension, so the first byte of an input chooses one and the
// rest is the file. Files TagLib refuses, and lengths it cannot give, go on
// to FFmpeg's demuxers, as they do for a music folder.
#include "platform/media/AssetMetadata.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr const char* kExtensions[] = {"mp3", "m4a", "flac", "wav", "aiff", "ogg", "opus", "aac", "caf", "webm"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  av_log_set_level(AV_LOG_QUIET);
  const char* extension = kExtensions[data[0] % std::size(kExtensions)];
  const std::string file =
      "/dev/shm/quillmere-metadata-fuzz-" + std::to_string(::getpid()) + "." + extension;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  (void)quillmere::platform::loadAssetMetadata(file);
  ::unlink(file.c_str());
  return 0;
}
