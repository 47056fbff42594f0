#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "library/LibraryFolder.hpp"
#include "platform/runtime/Clock.hpp"

namespace quillmere::library {

// (completed, total) of a duplicate-index rebuild; awaited at every report.
using DuplicateProgress = std::function<asio::awaitable<void>(std::int64_t completed, std::int64_t total)>;

using FileDigest = std::array<std::uint8_t, 32>;

// SHA-256 of the whole file, read in blocks of 1 MiB. Throws std::system_error
// when the file cannot be opened or read.
FileDigest fileDigest(const std::filesystem::path& file);

// The distinct tracks of the library in library order: folders in order, their
// tracks in order, each id at its first occurrence.
std::vector<const LibraryTrack*> distinctTracks(const std::vector<LibraryFolder>& folders);

// What the size and hash passes found.
struct ExactDuplicateScan {
  DuplicateMap found;          // later identical file -> first in library order
  std::set<std::string> seen;  // every distinct id
  std::set<std::string> failed;  // ids whose size or content could not be read
  std::int64_t completed = 0;
  std::int64_t total = 0;
};

// Groups the tracks by byte size (from metadata only) and hashes only groups
// of two or more, reporting (0, total) first and then at most once per
// `interval` after the previous report ended, the last (total, total) always
// included. `tracks` are (id, file) in library order, ids distinct.
asio::awaitable<ExactDuplicateScan> scanExactDuplicates(
    std::vector<std::pair<std::string, std::filesystem::path>> tracks, platform::Clock& clock,
    DuplicateProgress progress, std::chrono::nanoseconds interval = std::chrono::milliseconds(500));

// The new index: what the scan found, plus earlier pairs kept alive because one
// of their files could not be read this time (both still in the library and
// the duplicate not matched anew).
DuplicateMap carryOverDuplicates(const ExactDuplicateScan& scan, const std::optional<DuplicateMap>& previous);

}  // namespace quillmere::library
