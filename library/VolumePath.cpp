#include "library/VolumePath.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "library/LibraryError.hpp"

namespace quillmere::library {
namespace {

bool isPrefixFolder(std::string_view ancestor, std::string_view path) {
  if (ancestor == "/") return true;
  return path.size() > ancestor.size() && path.substr(0, ancestor.size()) == ancestor && path[ancestor.size()] == '/';
}

}  // namespace

std::string volumePath(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    throw LibraryError::fileSystem(std::error_code(errno, std::generic_category()), folder.string());
  }
  if (!S_ISDIR(info.st_mode)) throw LibraryError::noSuchFile();
  std::filesystem::path current = folder;
  while (current != current.root_path() && !current.empty()) {
    auto parent = current.parent_path();
    struct stat above {};
    if (::stat(parent.c_str(), &above) != 0 || above.st_dev != info.st_dev) return current.string();
    current = parent;
  }
  return "/";
}

bool volumeIsMissing(const std::optional<std::string>& saved, const std::filesystem::path& directory,
                     const std::string& current) {
  if (saved) {
    // The folder's own volume is gone when the folder is now found on the
    // volume that held the mount point: one whose mount point is above it.
    return *saved != "/" && *saved != current && isPrefixFolder(current, *saved);
  }
  // Records from before volumes were saved: removable media live under these.
  const std::string& path = directory.native();
  for (std::string_view root : {"/media/", "/run/media/", "/mnt/"}) {
    if (path.rfind(root, 0) == 0) return current == "/";
  }
  return false;
}

}  // namespace quillmere::library
