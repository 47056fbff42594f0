#include "platform/store/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/runtime/SecureRandom.hpp"
#include "platform/runtime/Sha256.hpp"

namespace quillmere::platform {
namespace {

// Takes the code from errno, so it must follow the failing call directly.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Gives up ownership: the stored -1 keeps the destructor from closing the descriptor.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A write may take only part of the data: if 4 of 10 bytes go out, the next round offers the other
// 6. An interrupted call is repeated.
void writeAll(int fd, ByteView contents, const std::filesystem::path& path) {
  while (!contents.empty()) {
    ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", path);
    }
    contents = contents.subspan(static_cast<std::size_t>(written));
  }
}

Descriptor openFolder(const std::filesystem::path& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) fail("cannot open folder", folder);
  return Descriptor(fd.release());
}

// A temporary is named ".<file name>.<12 lower-case hex digits>.tmp"; only names
// of exactly that form are ever taken for one.
constexpr std::size_t randomBytesInName = 6;
constexpr std::string_view temporarySuffix = ".tmp";

std::filesystem::path temporaryFor(const std::filesystem::path& folder, const std::filesystem::path& file) {
  return folder / ("." + file.filename().string() + "." + lowerHex(secureRandomBytes(randomBytesInName)) +
                   std::string(temporarySuffix));
}

bool isTemporaryName(std::string_view name) {
  constexpr std::size_t digits = 2 * randomBytesInName;
  constexpr std::size_t tail = 1 + digits + temporarySuffix.size();  // ".<digits>.tmp"
  // The leading dot, at least one character of the file's name, then the tail.
  if (name.size() < 2 + tail || name.front() != '.' || !name.ends_with(temporarySuffix)) return false;
  const auto random = name.substr(name.size() - tail);
  if (random.front() != '.') return false;
  for (char c : random.substr(1, digits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Held on the folder: shared by every write from before its temporary exists
// until after the rename, exclusive while stale temporaries are removed. Locks
// end with the process that held them, so a writer that was killed holds none.
bool lockFolder(const Descriptor& fd, int operation) {
  for (;;) {
    if (::flock(fd.get(), operation) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Opens the folder and holds it under the shared write lock for as long as the
// descriptor lives. Where the file system has no locks the write goes on; only
// the clean-up of stale temporaries then stays away.
Descriptor openFolderForWriting(const std::filesystem::path& folder) {
  Descriptor folderFd = openFolder(folder);
  (void)lockFolder(folderFd, LOCK_SH);
  return Descriptor(folderFd.release());
}

// A new temporary for `file` holding `contents`, closed but not yet flushed;
// nothing is left behind when it fails.
std::filesystem::path writeTemporary(const std::filesystem::path& folder, const std::filesystem::path& file,
                                     ByteView contents, const FileFlush* flush) {
  auto temporary = temporaryFor(folder, file);
  Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) fail("cannot create", temporary);
  try {
    writeAll(fd.get(), contents, temporary);
    if (flush) flush->file(fd.get(), temporary);
    if (::close(fd.release()) != 0) fail("cannot close", temporary);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  return temporary;
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& file, ByteView contents, const FileFlush& flush) {
  auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  Descriptor folderFd = openFolderForWriting(folder);
  const auto temporary = writeTemporary(folder, file, contents, &flush);
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    fail("cannot replace", file);
  }
  flush.folder(folderFd.get(), folder);
}

std::vector<bool> writeFilesAtomically(const std::filesystem::path& folder, std::span<const NamedFile> files,
                                       const FileFlush& flush) {
  std::vector<bool> written(files.size(), false);
  if (files.empty()) return written;
  Descriptor folderFd = openFolderForWriting(folder);
  std::vector<std::filesystem::path> temporaries(files.size());
  auto removeTemporaries = [&] {
    for (const auto& temporary : temporaries) {
      if (!temporary.empty()) ::unlink(temporary.c_str());
    }
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      temporaries[i] = writeTemporary(folder, files[i].name, files[i].contents, nullptr);
    } catch (const std::system_error&) {
      // This file is skipped; the others go on.
    }
  }
  // Every temporary's data reaches the disk before any of them takes its name,
  // so a name never stands for a file the disk does not hold whole.
  try {
    flush.fileSystem(folderFd.get(), folder);
  } catch (...) {
    removeTemporaries();
    throw;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (temporaries[i].empty()) continue;
    if (::rename(temporaries[i].c_str(), (folder / files[i].name).c_str()) == 0) {
      written[i] = true;
    } else {
      ::unlink(temporaries[i].c_str());
    }
    temporaries[i].clear();
  }
  flush.folder(folderFd.get(), folder);
  return written;
}

std::size_t removeStaleTemporaries(const std::filesystem::path& folder) {
  Descriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.get() < 0) return 0;
  // A write under way here (or a file system without locks): its temporary
  // cannot be told from a stale one, so everything stays for the next start.
  if (!lockFolder(folderFd, LOCK_EX | LOCK_NB)) return 0;
  std::size_t removed = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (!isTemporaryName(name)) continue;
    struct stat info {};
    if (::fstatat(folderFd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::unlinkat(folderFd.get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

std::optional<Bytes> readFileIfPresent(const std::filesystem::path& file) {
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot open", file);
  }
  Bytes bytes;
  std::uint8_t block[65536];
  for (;;) {
    // Opening a folder read-only succeeds, so a folder in the file's place is reported here and
    // not by open().
    ssize_t got = ::read(fd.get(), block, sizeof block);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", file);
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), block, block + got);
  }
  return bytes;
}

void createPrivateFolders(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return;
  if (folder.has_parent_path() && folder.parent_path() != folder) createPrivateFolders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) != 0) {
    if (errno != EEXIST) fail("cannot create folder", folder);
  } else {
    // The new folder's own entry must reach the disk too, or a crash can take
    // it, and every file later written durably inside it, away.
    auto parent = folder.has_parent_path() ? folder.parent_path() : std::filesystem::path(".");
    FileFlush::system()->folder(openFolder(parent).get(), parent);
  }
  if (!std::filesystem::is_directory(folder, error)) {
    errno = ENOTDIR;
    fail("not a folder:", folder);
  }
}

}  // namespace quillmere::platform
