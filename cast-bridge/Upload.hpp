#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/runtime/Bytes.hpp"
#include "platform/runtime/FileDescriptor.hpp"
#include "platform/runtime/Uuid.hpp"
#include "platform/store/PrivateFolder.hpp"

namespace quillmere::cast {

// A file the page is copying to this computer in chunks, to cast it: a
// private temporary file of an announced size, filled from its start.
//
// Threads: main thread (the bridge's); each call blocks on the disk briefly.
class Upload {
 public:
  // Creates "quillmere-cast-<UUID>.<extension>" in `folder`. Throws
  // std::system_error when the file cannot be created.
  static std::unique_ptr<Upload> create(const platform::PrivateFolder& folder, std::int64_t size,
                                        const std::string& extension);
  ~Upload();
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;

  const platform::Uuid& id() const { return id_; }
  // The id as the page uses it: upper case.
  std::string idText() const { return id_.upperText(); }
  const std::filesystem::path& file() const { return file_; }
  std::int64_t size() const { return size_; }
  std::int64_t written() const { return written_; }
  bool complete() const { return written_ == size_; }

  // Writes `bytes` after what is written; the caller checks they fit. When a
  // write fails the file is cut back to what was written before, so a chunk
  // sent again lands where it belongs, and std::system_error is thrown.
  void append(platform::ByteView bytes);
  // Closes the file for writing, keeping it; throws std::system_error when
  // the system reports the close failed (data may be missing).
  void finishWriting();
  // Closes and deletes the file, ignoring both errors.
  void remove();

 private:
  Upload(platform::Uuid id, std::filesystem::path file, platform::FileDescriptor fd, std::int64_t size)
      : id_(id), file_(std::move(file)), fd_(std::move(fd)), size_(size) {}

  const platform::Uuid id_;
  const std::filesystem::path file_;
  platform::FileDescriptor fd_;
  const std::int64_t size_;
  std::int64_t written_ = 0;
};

// "quillmere-cast-" + the upper-case UUID + "." + the extension: the names of
// every temporary file the Cast bridge makes.
std::string temporaryFileName(const platform::Uuid& id, const std::string& extension);

}  // namespace quillmere::cast
