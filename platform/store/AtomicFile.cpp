/*
 * Writes, reads and creates files and folders with POSIX calls, turning failures into
 * std::system_error. A write goes to a temporary file beside the target, which then takes the
 * target's name, so the order of write, sync, close, rename and folder sync is what protects the
 * old contents.
 */
#include "platform/store/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <system_error>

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

void syncFolder(const std::filesystem::path& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) fail("cannot sync folder", folder);
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& file, ByteView contents) {
  auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  // The same folder means the same file system, which rename() needs to replace a file in one
  // step.
  auto temporary = folder / ("." + file.filename().string() + "." + lowerHex(secureRandomBytes(6)) + ".tmp");
  // The mode given here becomes that of the final file, since rename() keeps the inode.
  Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) fail("cannot create", temporary);
  try {
    writeAll(fd.get(), contents, temporary);
    // Comes before the rename, or a crash could leave the new name on data that never reached the
    // disk.
    if (::fsync(fd.get()) != 0) fail("cannot sync", temporary);
    // Closed by hand to see its error, which the destructor would drop; release() prevents a
    // second close.
    if (::close(fd.release()) != 0) fail("cannot close", temporary);
    if (::rename(temporary.c_str(), file.c_str()) != 0) fail("cannot replace", file);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  syncFolder(folder);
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
  // Parents come first: for a/b, a is made before b. The root is its own parent, which ends the
  // recursion.
  if (folder.has_parent_path() && folder.parent_path() != folder) createPrivateFolders(folder.parent_path());
  // EEXIST is accepted because another process may have made the folder since the check above; the
  // check below then tells a folder from a file.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot create folder", folder);
  if (!std::filesystem::is_directory(folder, error)) {
    errno = ENOTDIR;
    fail("not a folder:", folder);
  }
}

}  // namespace quillmere::platform
