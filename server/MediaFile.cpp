#include "server/MediaFile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace quillmere::server {
namespace {

// openat2(2) with RESOLVE_NO_SYMLINKS: the kernel refuses a link anywhere in
// the path in one call. -1 with ENOSYS where the kernel (or a sandbox) lacks it.
int openWithoutLinks(const char* path, std::uint64_t flags) {
  open_how how{};
  how.flags = flags;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
}

bool opensWithoutLinksUnsupported(int error) { return error == ENOSYS || error == EPERM || error == E2BIG; }

}  // namespace

std::optional<MediaFile> MediaFile::inspect(const std::filesystem::path& file, Resolution resolution) {
  const std::string& text = file.native();
  if (text.empty() || text.front() != '/') return std::nullopt;
  std::vector<std::string_view> parts;
  for (std::size_t i = 1; i <= text.size();) {
    const std::size_t slash = std::min(text.find('/', i), text.size());
    const std::string_view part = std::string_view(text).substr(i, slash - i);
    // A path that is not already plain would name a different file once
    // resolved; such paths are refused rather than normalised.
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    parts.push_back(part);
    i = slash + 1;
  }
  if (parts.empty()) return std::nullopt;

  MediaFile media;
  media.path_ = text;
  if (resolution == Resolution::kernel)
    media.node_ = FileDescriptor(openWithoutLinks(text.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (resolution == Resolution::kernel && (media.node_.valid() || !opensWithoutLinksUnsupported(errno))) {
    if (!media.node_.valid() || ::fstat(media.node_.get(), &media.status_) != 0 || !S_ISREG(media.status_.st_mode))
      return std::nullopt;
    return media;
  }

  // Without openat2, one folder at a time from "/" down, each with O_NOFOLLOW.
  media.folder_ = FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!media.folder_.valid()) return std::nullopt;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string name(parts[i]);
    FileDescriptor next(::openat(media.folder_.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return std::nullopt;
    media.folder_ = std::move(next);
  }
  media.name_ = std::string(parts.back());
  // With O_PATH, O_NOFOLLOW opens a link itself instead of failing; its status
  // then says "link" and it is refused below like any other non-file.
  media.node_ = FileDescriptor(::openat(media.folder_.get(), media.name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!media.node_.valid()) return std::nullopt;
  if (::fstat(media.node_.get(), &media.status_) != 0 || !S_ISREG(media.status_.st_mode)) return std::nullopt;
  return media;
}

bool MediaFile::openForReading() {
  // O_NONBLOCK: should the name now be a FIFO, opening it must not wait for a writer.
  constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  FileDescriptor reader(folder_.valid() ? ::openat(folder_.get(), name_.c_str(), flags)
                                        : openWithoutLinks(path_.c_str(), flags));
  if (!reader.valid()) return false;
  struct stat opened {};
  if (::fstat(reader.get(), &opened) != 0 || opened.st_dev != status_.st_dev || opened.st_ino != status_.st_ino)
    return false;
  reader_ = std::move(reader);
  folder_.reset();
  node_.reset();
  return true;
}

long MediaFile::readAt(char* into, std::size_t count, std::uint64_t offset) const {
  while (true) {
    const ssize_t n = ::pread(reader_.get(), into, count, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

}  // namespace quillmere::server
