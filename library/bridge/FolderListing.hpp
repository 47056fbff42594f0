#pragma once

#include <filesystem>
#include <vector>

namespace quillmere::library {

// What the folder browser may show of one folder. Free of any bridge state:
// safe on any thread, and run on the workers.
struct FolderListing {
  std::vector<std::filesystem::path> directories;
  std::vector<std::filesystem::path> files;

  // True for an existing directory whose path holds no symbolic link at all.
  static bool isDirectory(const std::filesystem::path& folder);
  // The folder's direct entries in the order the file system gives them:
  // sub-folders, and regular files of an audio type. Hidden entries and
  // symbolic links (to anything) are left out. Throws LibraryError when the
  // folder fails isDirectory() or cannot be read.
  static FolderListing contentsOf(const std::filesystem::path& folder);
};

}  // namespace quillmere::library
