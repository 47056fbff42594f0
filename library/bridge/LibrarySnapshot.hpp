#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridges/BridgeFactories.hpp"
#include "library/LibraryFolder.hpp"
#include "platform/runtime/Uuid.hpp"
#include "platform/text/Utf8Text.hpp"

namespace quillmere::library {

// What the snapshot reads besides the store's folders.
struct SnapshotSettings {
  std::string mediaRoot;  // "/library-<uuid>"
  std::filesystem::path artworkDirectory;
  std::set<platform::Uuid> unavailableFolders;
  bool duplicatesHidden = false;
  std::int64_t refreshHours = 0;
  std::optional<std::string> notice;
  friend bool operator==(const SnapshotSettings&, const SnapshotSettings&) = default;
};

// The page's view of the library and the server's map that serves it: every
// "url" and "artwork" path of `text` is a key of `media`, and nothing else is.
struct LibrarySnapshot {
  bridges::MediaMap media;
  // The compact JSON text, in ASCII (other characters as \u escapes, which
  // JSON.parse reads back): WebKit then carries the one large argument as
  // 8-bit text instead of widening all of it to UTF-16.
  std::string text;
  // Set when a value cannot be written as JSON (a duration that is not finite).
  std::optional<std::string> encodingProblem;
};

// Builds the snapshot from the folders in catalog order, each track id listed
// once at its first occurrence (distinctTracks); a folder names the positions
// of its tracks listed before ("alreadyListed", only when there are any).
// `duplicates` maps a
// duplicate's id to its kept track's; it is used only while duplicates are
// hidden. Pure: any thread. The two halves below may be made at the same time
// on two threads.
LibrarySnapshot buildLibrarySnapshot(const std::vector<LibraryFolder>& folders, const DuplicateMap& duplicates,
                                     const SnapshotSettings& settings);

// The server's map of the listed tracks: their audio files and artwork.
bridges::MediaMap snapshotMediaMap(const std::vector<const LibraryTrack*>& tracks,
                                   const SnapshotSettings& settings);

// The text and its encoding problem (media stays empty), written directly in
// one pass: a JSON tree of 100,000 tracks made first would take seconds. Text
// that is not UTF-8 is written with U+FFFD.
LibrarySnapshot snapshotText(const std::vector<LibraryFolder>& folders,
                             const std::vector<const LibraryTrack*>& tracks, const DuplicateMap& duplicates,
                             const SnapshotSettings& settings);

// The snapshot's text for the page. Throws LibraryError (encoding) for the
// snapshot's encoding problem.
platform::Utf8Text encodeLibrarySnapshot(LibrarySnapshot snapshot);

}  // namespace quillmere::library
