#pragma once

#include "server/FileDescriptor.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::server {

// A media file reached without passing through any symbolic link. The kernel
// refuses links in the whole path (openat2 with RESOLVE_NO_SYMLINKS; where that
// is missing, each folder from "/" down and the file are opened one at a time
// with O_NOFOLLOW), and every later check is made on the descriptor actually
// opened, so a link swapped in between a check and an open cannot redirect
// the read.
class MediaFile {
 public:
  // Nothing when the path is not absolute and plain (no "", "." or ".."
  // components), passes through a symbolic link, does not exist, or does not
  // name a regular file.
  // `kernel` falls back to `perFolder` by itself where openat2 is missing;
  // tests choose `perFolder` to cover that way too.
  enum class Resolution { kernel, perFolder };
  static std::optional<MediaFile> inspect(const std::filesystem::path& file, Resolution resolution = Resolution::kernel);

  std::uint64_t size() const { return static_cast<std::uint64_t>(status_.st_size); }

  // What tells this file apart from another one and from a rewritten version
  // of itself (same name, new contents).
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const Identity&) const = default;
  };
  Identity identity() const {
    return {status_.st_dev, status_.st_ino, status_.st_size,
            static_cast<std::int64_t>(status_.st_mtim.tv_sec) * 1000000000 + status_.st_mtim.tv_nsec};
  }

  // Opens the inspected file for reading. False when it cannot be read, or
  // when the name no longer refers to the inspected file.
  bool openForReading();

  // The descriptor opened for reading, or -1 before `openForReading`.
  int descriptor() const { return reader_.get(); }

  // Reads up to `count` bytes at `offset`: the count read, 0 at the end of the
  // file, negative on an error. Only after `openForReading`.
  long readAt(char* into, std::size_t count, std::uint64_t offset) const;

 private:
  MediaFile() = default;

  FileDescriptor folder_;
  FileDescriptor node_;
  FileDescriptor reader_;
  std::string path_;
  std::string name_;  // with `folder_`, where the kernel cannot refuse links itself
  struct stat status_ {};
};

}  // namespace quillmere::server
