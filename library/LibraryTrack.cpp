/*
 * Defines when tracks and track lists count as equal, with canonical Unicode comparison for the
 * descriptive texts and exact comparison for ids, paths, durations and stamps.
 */
#include "library/LibraryTrack.hpp"

#include "platform/text/Folding.hpp"

namespace quillmere::library {
namespace {

// Identical bytes settle it first, sparing the Unicode comparison.
bool sameText(const std::string& a, const std::string& b) { return a == b || platform::canonicallyEqual(a, b); }

bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // An absent text differs from an empty one; two absent texts are equal.
  if (a.has_value() != b.has_value()) return false;
  return !a || sameText(*a, *b);
}

}  // namespace

bool operator==(const LibraryTrack& a, const LibraryTrack& b) {
  return a.id == b.id && a.file == b.file && sameText(a.title, b.title) && sameText(a.artist, b.artist) &&
         sameText(a.album, b.album) && a.duration == b.duration && a.artworkID == b.artworkID &&
         a.stamp == b.stamp && sameText(a.albumArtist, b.albumArtist);
}

bool operator==(const std::vector<LibraryTrack>& a, const std::vector<LibraryTrack>& b) {
  // Order counts: the same tracks rearranged are unequal.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

}  // namespace quillmere::library
