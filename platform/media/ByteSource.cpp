/*
 * Supplies bytes to a demuxer from either an open descriptor or a borrowed buffer. The factories
 * at the end choose which, and callers then work only through the base interface. Both kinds keep
 * a running offset that reads advance and successful seeks replace.
 */
#include "platform/media/ByteSource.hpp"

#include "platform/media/AudioFileError.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::platform {
namespace {

class FileSource final : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {
    struct stat info {};
    // Only a regular file's st_size is taken as its length; otherwise size_ stays -1, meaning
    // unknown.
    if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) size_ = info.st_size;
  }
  ~FileSource() override { ::close(fd_); }

  long read(std::uint8_t* buffer, long size) override {
    for (;;) {
      ssize_t got = ::read(fd_, buffer, static_cast<size_t>(size));
      if (got >= 0) {
        offset_ += got;
        return static_cast<long>(got);
      }
      // A signal that interrupts the read is no failure, so the call is retried.
      if (errno != EINTR) return -1;
    }
  }
  std::int64_t seekTo(std::int64_t offset) override {
    off_t at = ::lseek(fd_, offset, SEEK_SET);
    // A failed lseek does not move the descriptor, so offset_ keeps its old value to match.
    if (at < 0) return -1;
    offset_ = at;
    return at;
  }
  std::int64_t offset() const override { return offset_; }
  std::int64_t size() const override { return size_; }

 private:
  // Owned from construction; the destructor closes it.
  int fd_;
  std::int64_t offset_ = 0;
  std::int64_t size_ = -1;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  long read(std::uint8_t* buffer, long size) override {
    auto left = static_cast<std::int64_t>(bytes_.size()) - offset_;
    // With 10 bytes, offset 8 and size 4, left is 2, so 2 bytes are copied; the next read gives 0,
    // the end.
    auto count = std::clamp<std::int64_t>(left, 0, size);
    std::memcpy(buffer, bytes_.data() + offset_, static_cast<size_t>(count));
    offset_ += count;
    return static_cast<long>(count);
  }
  std::int64_t seekTo(std::int64_t offset) override {
    // Seeking exactly to the end is allowed; refusing anything beyond keeps left from going
    // negative in read.
    if (offset < 0 || offset > static_cast<std::int64_t>(bytes_.size())) return -1;
    offset_ = offset;
    return offset_;
  }
  std::int64_t offset() const override { return offset_; }
  std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::int64_t offset_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> ByteSource::file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw AudioFileError("The audio file could not be opened.");
  return std::make_unique<FileSource>(fd);
}

std::unique_ptr<ByteSource> ByteSource::memory(std::span<const std::uint8_t> bytes) {
  return std::make_unique<MemorySource>(bytes);
}

}  // namespace quillmere::platform
