#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/LibraryFileStamp.hpp"

namespace quillmere::library {

// One audio file of a library folder.
struct LibraryTrack {
  std::string id;              // 64 lower-case hex digits, kept across rescans and moves
  FilePath file;  // symbolic links resolved
  std::string title;
  std::string artist;
  std::string album;
  std::optional<double> duration;  // finite and > 0 when present
  std::optional<std::string> artworkID;
  std::optional<LibraryFileStamp> stamp;
  std::optional<std::string> albumArtist;

  // Texts compare as canonically equivalent Unicode, so a title stored
  // decomposed by one tag writer equals the same title precomposed.
  friend bool operator==(const LibraryTrack& a, const LibraryTrack& b);
};

bool operator==(const std::vector<LibraryTrack>& a, const std::vector<LibraryTrack>& b);

}  // namespace quillmere::library
