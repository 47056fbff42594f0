#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "library/FilePath.hpp"

namespace quillmere::library {

// Dates in the catalog are seconds since 2001-01-01 00:00:00 UTC, held as the
// double that is written, so a stamp read back compares equal to the one taken.
inline constexpr std::int64_t referenceDateOffset = 978307200;  // 2001 minus 1970, in seconds

// The catalog date of a file time. The conversion is fixed, so the same file
// time always gives exactly the same double.
inline double catalogDate(std::chrono::system_clock::time_point time) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  const std::int64_t seconds = ns / 1'000'000'000 - (ns % 1'000'000'000 < 0 ? 1 : 0);
  const std::int64_t fraction = ns - seconds * 1'000'000'000;
  return static_cast<double>(seconds - referenceDateOffset) + static_cast<double>(fraction) * 1e-9;
}

// What the scanner knew of an audio file and its folder's cover when it last
// read the file's tags; equal stamps mean the file need not be read again.
struct LibraryFileStamp {
  double modified = 0;  // catalog date of the file's content
  std::int64_t size = 0;
  std::optional<FilePath> cover;
  std::optional<double> coverModified;

  friend bool operator==(const LibraryFileStamp&, const LibraryFileStamp&) = default;
};

}  // namespace quillmere::library
