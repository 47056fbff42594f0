#pragma once

#include <filesystem>
#include <optional>

#include "platform/runtime/Bytes.hpp"

namespace quillmere::library {

// What stands in for a file bookmark on Linux: the folder's canonical path and
// its identity on its file system (device, inode and birth time), which a
// rename or a move within the same file system keeps.
//
// Resolving never mounts anything and never asks the user: the saved path when
// it still names the same directory, else a bounded search near the old place
// (the old parent and its ancestors, two levels down, on the same device) for
// the directory with the same identity. A file system that keeps no birth
// time gets no search: an inode number alone may have been given to another
// folder since.
class FolderBookmark {
 public:
  // Nothing when the folder cannot be looked at.
  static std::optional<platform::Bytes> make(const std::filesystem::path& folder);
  // The folder's current path, or nothing when the data is not a bookmark or
  // the folder is not found.
  static std::optional<std::filesystem::path> resolve(platform::ByteView bookmark);
};

}  // namespace quillmere::library
