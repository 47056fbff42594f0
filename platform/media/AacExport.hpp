#pragma once

#include "platform/media/AudioFile.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quillmere::platform {

// Audio that cannot be encoded or written; the message is plain text.
class AudioExportError : public std::runtime_error {
 public:
  explicit AudioExportError(const std::string& message) : std::runtime_error(message) {}
};

// The form nearly every network player takes: AAC-LC, 44100 Hz, two channels,
// 192 kbit/s, in an MPEG-4 audio (.m4a) file.
struct StereoAacFormat {
  static constexpr int sampleRate = 44100;
  static constexpr int channels = 2;
  static constexpr std::int64_t bitRate = 192000;
};

// Decodes `source` from its position to its end, resamples it to 44100 Hz,
// mixes it down (or up) to stereo, encodes it with FFmpeg's own AAC encoder
// and writes the .m4a file to `output`, a descriptor open for writing and
// seeking, at its start. Samples stream from the decoder to the encoder in
// fixed blocks, so memory does not grow with the length of the audio; the
// muxer reaches nothing but `output`. Answers the number of 44100 Hz frames
// written. Throws AudioFileError when decoding fails, AudioExportError when
// encoding or writing does or when the source yields no audio at all.
//
// Blocks on the disk and the CPU for as long as the audio lasts: call it from
// the worker pool.
std::int64_t exportStereoAac(AudioFile& source, int output);

}  // namespace quillmere::platform
