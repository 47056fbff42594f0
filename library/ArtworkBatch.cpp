#include "library/ArtworkBatch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace quillmere::library {
namespace {

// Batches stay small enough for the pictures held in memory to stay small,
// and large enough that a library of covers costs a few flushes, not thousands.
constexpr std::size_t batchFiles = 512;
constexpr std::size_t batchBytes = 16 << 20;

// A thumbnail we wrote begins with the JPEG start marker and ends with the end
// marker; anything else under its name (empty, torn, not ours) is no thumbnail.
bool holdsWholeJpeg(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 4) return false;
  unsigned char start[2], end[2];
  return ::pread(fd, start, 2, 0) == 2 && ::pread(fd, end, 2, info.st_size - 2) == 2 && start[0] == 0xFF &&
         start[1] == 0xD8 && end[0] == 0xFF && end[1] == 0xD9;
}

std::string fileName(const std::string& id) {
  return id + ".jpg";
}

}  // namespace

ArtworkBatch::ArtworkBatch(std::filesystem::path artworkDirectory,
                           std::shared_ptr<const platform::FileFlush> flush)
    : artworkDirectory_(std::move(artworkDirectory)), flush_(std::move(flush)) {}

bool ArtworkBatch::has(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    if (auto at = known_.find(id); at != known_.end()) return at->second != State::lost;
  }
  // Looked at outside the lock; two readers may both look, and both see the same.
  if (!holdsWholeJpeg(artworkDirectory_ / fileName(id))) return false;
  std::lock_guard lock(mutex_);
  known_.try_emplace(id, State::onDisk);
  return true;
}

void ArtworkBatch::add(const std::string& id, platform::Bytes jpeg) {
  std::lock_guard lock(mutex_);
  auto [at, added] = known_.try_emplace(id, State::waiting);
  if (!added) {
    if (at->second != State::lost) return;
    at->second = State::waiting;
  }
  waitingBytes_ += jpeg.size();
  waiting_.push_back({fileName(id), std::move(jpeg)});
}

bool ArtworkBatch::full() const {
  std::lock_guard lock(mutex_);
  return waiting_.size() >= batchFiles || waitingBytes_ >= batchBytes;
}

void ArtworkBatch::commit() {
  std::vector<platform::NamedFile> files;
  {
    std::lock_guard lock(mutex_);
    files.swap(waiting_);
    waitingBytes_ = 0;
  }
  if (files.empty()) return;
  std::vector<bool> written(files.size(), false);
  try {
    written = platform::writeFilesAtomically(artworkDirectory_, files, *flush_);
  } catch (const std::system_error&) {
    // A folder that is gone or a disk that fails: nothing of this batch counts.
  }
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string id = files[i].name.substr(0, files[i].name.size() - 4);
    known_[id] = written[i] ? State::onDisk : State::lost;
  }
}

bool ArtworkBatch::lost(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto at = known_.find(id);
  return at != known_.end() && at->second == State::lost;
}

}  // namespace quillmere::library
