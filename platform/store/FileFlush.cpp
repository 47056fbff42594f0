#include "platform/store/FileFlush.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quillmere::platform {
namespace {

void check(int result, const char* what, const std::filesystem::path& path) {
  if (result != 0) throw std::system_error(errno, std::generic_category(), what + (" " + path.string()));
}

}  // namespace

void FileFlush::file(int fd, const std::filesystem::path& file) const {
  check(::fsync(fd), "cannot sync", file);
}

void FileFlush::folder(int fd, const std::filesystem::path& folder) const {
  check(::fsync(fd), "cannot sync folder", folder);
}

void FileFlush::fileSystem(int fd, const std::filesystem::path& folder) const {
  check(::syncfs(fd), "cannot sync the file system of", folder);
}

std::shared_ptr<const FileFlush> FileFlush::system() {
  static const auto flush = std::make_shared<const FileFlush>();
  return flush;
}

}  // namespace quillmere::platform
