#pragma once

// Threads: any thread; each call blocks until the disk has caught up.

#include <filesystem>
#include <memory>

namespace quillmere::platform {

// The ways a durable write waits for the disk: one file's data, a folder's
// entries, or everything written so far on a file system. Durable writes take
// one so that tests can record in which order they flush; the program uses
// the system's. Each throws std::system_error when the disk reports a failure.
class FileFlush {
 public:
  virtual ~FileFlush() = default;
  // fsync(2) of an open file.
  virtual void file(int fd, const std::filesystem::path& file) const;
  // fsync(2) of an open folder: its names (new, renamed, removed) are kept.
  virtual void folder(int fd, const std::filesystem::path& folder) const;
  // syncfs(2): the data of every file on the file system of `fd`, in one go.
  virtual void fileSystem(int fd, const std::filesystem::path& folder) const;

  static std::shared_ptr<const FileFlush> system();
};

}  // namespace quillmere::platform
