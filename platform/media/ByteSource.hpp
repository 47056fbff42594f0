#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace quillmere::platform {

// The bytes a demuxer may read: one file we opened ourselves, or a buffer.
// Nothing else is reachable through it, which is what keeps a crafted file
// from steering FFmpeg to other files or URLs.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies up to `size` bytes from the current offset; 0 at the end, -1 on error.
  virtual long read(std::uint8_t* buffer, long size) = 0;
  // Moves to an absolute offset; answers the new offset or -1.
  virtual std::int64_t seekTo(std::int64_t offset) = 0;
  virtual std::int64_t offset() const = 0;
  // Total size in bytes, or -1 when unknown.
  virtual std::int64_t size() const = 0;

  // Opens `path` read-only without following a symbolic link at its end.
  // Throws AudioFileError when it cannot be opened.
  static std::unique_ptr<ByteSource> file(const std::filesystem::path& path);
  // A view of `bytes`, which must outlive the source.
  static std::unique_ptr<ByteSource> memory(std::span<const std::uint8_t> bytes);
};

}  // namespace quillmere::platform
