#include "platform/store/PrivateFolder.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/runtime/ApplicationIdentity.hpp"

namespace quillmere::platform {
namespace {

[[noreturn]] void fail(int error, const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

// Makes `folder` with 0700, or takes an existing one over as ours (set back to
// 0700); false when it cannot serve: someone else's, a link, not a folder.
bool claimFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  FileDescriptor held(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
  return (info.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0;
}

std::filesystem::path resolved(const std::filesystem::path& folder) {
  std::error_code error;
  auto path = std::filesystem::canonical(folder, error);
  if (error) fail(error.value(), "cannot resolve", folder);
  return path;
}

}  // namespace

std::shared_ptr<PrivateFolder> PrivateFolder::forTemporaryFiles() {
  // XDG: a relative value is invalid and must be ignored.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    const std::filesystem::path folder = std::filesystem::path(runtime) / std::string(applicationIdentifier);
    if (claimFolder(folder)) {
      std::error_code error;
      auto path = std::filesystem::canonical(folder, error);
      if (!error) return std::shared_ptr<PrivateFolder>(new PrivateFolder(std::move(path), false));
    }
  }
  std::error_code ignored;
  auto base = std::filesystem::temp_directory_path(ignored);
  if (ignored) base = "/tmp";
  std::string pattern = (base / (std::string(applicationIdentifier) + "-XXXXXX")).string();
  // mkdtemp makes the folder 0700 under a name no one could have taken.
  if (::mkdtemp(pattern.data()) == nullptr) fail(errno, "cannot create", pattern);
  return std::shared_ptr<PrivateFolder>(new PrivateFolder(resolved(pattern), true));
}

std::shared_ptr<PrivateFolder> PrivateFolder::at(const std::filesystem::path& folder) {
  return std::shared_ptr<PrivateFolder>(new PrivateFolder(resolved(folder), false));
}

PrivateFolder::~PrivateFolder() {
  if (removeWhenDone_) ::rmdir(path_.c_str());
}

FileDescriptor PrivateFolder::createFile(const std::string& name) const {
  const auto file = path_ / name;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    fail(EINVAL, "not a file name:", file);
  FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) fail(errno, "cannot create", file);
  // A umask can only take bits away; this makes sure none is missing either.
  if (::fchmod(fd.get(), 0600) != 0) {
    const int error = errno;
    ::unlink(file.c_str());
    fail(error, "cannot protect", file);
  }
  return fd;
}

void PrivateFolder::removeFile(const std::filesystem::path& file) noexcept { ::unlink(file.c_str()); }

}  // namespace quillmere::platform
