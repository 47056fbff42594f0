#pragma once

#include "platform/media/ByteSource.hpp"

extern "C" {
struct AVFormatContext;
struct AVIOContext;
}

namespace quillmere::platform {

// The audio demuxers an untrusted file may select; playlists, image and video
// containers, and every demuxer that opens further inputs are absent.
inline constexpr const char* kAudioDemuxers = "mp3,mov,aac,wav,aiff,flac,ogg,matroska,caf";

// An FFmpeg input that reads `source` and nothing else: the demuxer comes from
// the whitelist above, and any attempt to open a nested input (references,
// playlists, external tracks) is refused.
class SafeInput {
 public:
  // Reads the source from its start; throws AudioFileError when no whitelisted
  // demuxer accepts it.
  explicit SafeInput(ByteSource& source);
  ~SafeInput();
  SafeInput(const SafeInput&) = delete;
  SafeInput& operator=(const SafeInput&) = delete;

  AVFormatContext* context() const { return format_; }

 private:
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
};

}  // namespace quillmere::platform
