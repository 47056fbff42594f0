#pragma once

#include "platform/media/AudioFileError.hpp"
#include "platform/media/ByteSource.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace quillmere::platform {

// A decoded audio file: its first audio stream as 32-bit float frames at the
// native rate and channel count, trimmed of encoder delay and padding, with an
// exact length known before the first read and sample-accurate seeking.
//
// Not thread-safe: one user at a time. Every call may block on the disk.
class AudioFile {
 public:
  // Opens and measures the file. Throws AudioFileError.
  static std::unique_ptr<AudioFile> open(const std::filesystem::path& path);
  static std::unique_ptr<AudioFile> open(std::unique_ptr<ByteSource> source);
  ~AudioFile();

  double sampleRate() const;
  unsigned channels() const;
  // The number of frames that reads deliver from frame 0 to the end.
  std::int64_t frameCount() const;
  // The index of the next frame read delivers.
  std::int64_t position() const;

  // Reads up to `frames` frames; fewer only at the end, or where a damaged
  // file ends early (0 then means nothing more can be decoded).
  std::size_t read(float* interleaved, std::size_t frames);
  // The same into one buffer per channel; a null buffer drops its channel.
  std::size_t readPlanar(float* const* channels, std::size_t frames);
  // Positions the next read at `frame` (clamped to [0, frameCount]).
  void seek(std::int64_t frame);

  struct Impl;

 private:
  explicit AudioFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmere::platform
