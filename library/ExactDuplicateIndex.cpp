#include "library/ExactDuplicateIndex.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <map>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/runtime/Sha256.hpp"

namespace quillmere::library {

FileDigest fileDigest(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  // Closes the descriptor on every way out, including the throw after a failed read.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }  // a close error changes nothing about what was read
  } closer{fd};
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  static constexpr std::size_t blockSize = 1 << 20;
  // Left uninitialised: zeroing a mebibyte per file costs more than hashing a small one.
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[blockSize]);
  platform::Sha256 digest;
  for (;;) {
    const ssize_t got = ::read(fd, block.get(), blockSize);
    if (got < 0) {
      // A signal interrupted the read before any data arrived, so the same read is tried again.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
    }
    if (got == 0) break;
    digest.update(platform::ByteView(block.get(), static_cast<std::size_t>(got)));
  }
  return digest.finish();
}

std::vector<const LibraryTrack*> distinctTracks(const std::vector<LibraryFolder>& folders) {
  std::size_t count = 0;
  for (const auto& folder : folders) count += folder.tracks.size();
  std::vector<const LibraryTrack*> out;
  out.reserve(count);
  // The ids seen, by hash in one open table: one allocation for 100,000 ids
  // where a set would make one each.
  struct Slot {
    std::size_t hash = 0;
    const LibraryTrack* track = nullptr;
  };
  std::vector<Slot> seen(std::bit_ceil(std::max<std::size_t>(16, count * 2)));
  const std::size_t mask = seen.size() - 1;
  for (const auto& folder : folders) {
    for (const auto& track : folder.tracks) {
      const std::size_t hash = std::hash<std::string_view>{}(track.id);
      std::size_t at = hash & mask;
      bool repeated = false;
      for (; seen[at].track; at = (at + 1) & mask) {
        if (seen[at].hash == hash && seen[at].track->id == track.id) {
          repeated = true;
          break;
        }
      }
      if (repeated) continue;
      seen[at] = {hash, &track};
      out.push_back(&track);
    }
  }
  return out;
}

asio::awaitable<ExactDuplicateScan> scanExactDuplicates(
    std::vector<std::pair<std::string, std::filesystem::path>> tracks, platform::Clock& clock,
    DuplicateProgress progress, std::chrono::nanoseconds interval) {
  ExactDuplicateScan scan;
  // Two steps per track, one for its size and one for its hash.
  scan.total = 2 * static_cast<std::int64_t>(tracks.size());
  auto report = [&](std::int64_t completed) -> asio::awaitable<void> {
    if (progress) co_await progress(completed, scan.total);
  };
  auto nextReport = clock.now() + interval;
  co_await report(0);
  auto afterStep = [&]() -> asio::awaitable<void> {
    ++scan.completed;
    if (clock.now() >= nextReport || scan.completed == scan.total) {
      co_await report(scan.completed);
      nextReport = clock.now() + interval;
    }
  };

  // Sizes come from metadata; only a size shared by two tracks is worth reading.
  std::map<std::int64_t, std::vector<std::size_t>> bySize;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    scan.seen.insert(tracks[i].first);
    struct stat info {};
    if (::stat(tracks[i].second.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      scan.failed.insert(tracks[i].first);
    } else {
      bySize[info.st_size].push_back(i);
    }
    co_await afterStep();
  }
  for (const auto& [size, group] : bySize) {
    if (group.size() < 2) continue;
    std::map<FileDigest, const std::string*> firstWith;
    for (std::size_t i : group) {
      const std::string& id = tracks[i].first;
      try {
        auto [at, inserted] = firstWith.emplace(fileDigest(tracks[i].second), &id);
        // Indices in a group ascend, so the digest's first holder is the earliest track in library
        // order. A file that fails to read throws before the emplace and cannot become that
        // holder.
        if (!inserted) scan.found.emplace(id, *at->second);
      } catch (const std::system_error&) {
        scan.failed.insert(id);
      }
      co_await afterStep();
    }
  }
  // Tracks with a unique size skip their hash step. With five tracks of which two share a size,
  // the count ends at 7 of 10, and this report closes the gap.
  if (scan.completed < scan.total) co_await report(scan.total);
  co_return scan;
}

DuplicateMap carryOverDuplicates(const ExactDuplicateScan& scan, const std::optional<DuplicateMap>& previous) {
  DuplicateMap index = scan.found;
  if (!previous) return index;
  for (const auto& [duplicate, kept] : *previous) {
    const bool failed = scan.failed.count(duplicate) || scan.failed.count(kept);
    const bool present = scan.seen.count(duplicate) && scan.seen.count(kept);
    if (failed && present && !index.count(duplicate)) index.emplace(duplicate, kept);
  }
  return index;
}

}  // namespace quillmere::library
