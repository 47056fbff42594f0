#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/LibraryFolder.hpp"
#include "library/LibraryTrack.hpp"

namespace quillmere::library {

// What makes two files the same recording: normalised title and artist.
struct RecordingKey {
  std::string title;
  std::string artist;

  // Folded (case, diacritics, width), apostrophes dropped so "Don’t" and
  // "Dont" meet, and every run of other non-alphanumerics made one space.
  static std::string normalized(std::string_view text);

  // Nothing when title or artist is empty or a placeholder. A file-name title
  // "Artist - Song" (the stored title equals the file name) gives artist and
  // title from its two sides, so it meets a tagged copy of the same song.
  static std::optional<RecordingKey> of(const LibraryTrack& track);

  friend bool operator==(const RecordingKey&, const RecordingKey&) = default;
};

// Tracks in library order that share a key and whose durations are at most
// 2.0 s from an earlier kept track's, each mapped to that track; then the
// exact pairs (both ids present among `tracks`), pointed at the visible track
// of their kept track's recording.
DuplicateMap recordingDuplicates(const std::vector<LibraryTrack>& tracks, const DuplicateMap& exactDuplicates);

}  // namespace quillmere::library
