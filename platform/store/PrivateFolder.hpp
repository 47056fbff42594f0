#pragma once

// Threads: any thread; a folder's members only read its path, and the file
// system serialises creation in it.

#include <filesystem>
#include <memory>
#include <string>

#include "platform/runtime/FileDescriptor.hpp"

namespace quillmere::platform {

// A folder that only this user may enter, for the program's short-lived files
// (uploads from the page, converted audio): no one else can list, read,
// replace or plant files in it, and a file in it is never one that existed
// before we created it.
class PrivateFolder {
 public:
  // $XDG_RUNTIME_DIR/<application identifier>: made 0700, or, when it exists,
  // kept only if it is a real folder of this user, and set back to 0700. When
  // there is no runtime folder or it cannot serve, a new folder made by
  // mkdtemp in the temporary directory, removed again (if empty) with this
  // object. Throws std::system_error when neither can be had.
  static std::shared_ptr<PrivateFolder> forTemporaryFiles();
  // `folder` as it is (it must exist), with symbolic links in its path
  // resolved. Throws std::system_error when it cannot be resolved.
  static std::shared_ptr<PrivateFolder> at(const std::filesystem::path& folder);
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  // Without symbolic links, so a file's path here is its only name.
  const std::filesystem::path& path() const { return path_; }

  // Creates the new file `name` (a plain name, no "/") for reading and
  // writing: O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC with mode 0600, so it is
  // private from the moment it exists and never an existing file or link.
  // Throws std::system_error.
  FileDescriptor createFile(const std::string& name) const;
  // Deletes a file; a missing file and every other error are ignored.
  static void removeFile(const std::filesystem::path& file) noexcept;

 private:
  PrivateFolder(std::filesystem::path path, bool removeWhenDone) : path_(std::move(path)), removeWhenDone_(removeWhenDone) {}
  const std::filesystem::path path_;
  const bool removeWhenDone_;
};

}  // namespace quillmere::platform
