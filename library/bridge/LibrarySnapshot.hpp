#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridges/BridgeFactories.hpp"
#include "library/LibraryFolder.hpp"
#include "platform/runtime/Uuid.hpp"

namespace quillmere::library {

// What the snapshot reads besides the store's folders.
struct SnapshotSettings {
  std::string mediaRoot;  // "/library-<uuid>"
  std::filesystem::path artworkDirectory;
  std::set<platform::Uuid> unavailableFolders;
  bool duplicatesHidden = false;
  std::int64_t refreshHours = 0;
  std::optional<std::string> notice;
};

// The page's view of the library and the server's map that serves it: every
// "url" and "artwork" path of `document` is a key of `media`, and nothing else is.
struct LibrarySnapshot {
  bridges::MediaMap media;
  nlohmann::json document;
  // Set when a value cannot be written as JSON (a duration that is not finite).
  std::optional<std::string> encodingProblem;
};

// Builds the snapshot from the folders in catalog order, each track id listed
// once at its first occurrence. `duplicates` maps a duplicate's id to its kept
// track's; it is used only while duplicates are hidden. Pure: any thread.
LibrarySnapshot buildLibrarySnapshot(const std::vector<LibraryFolder>& folders, const DuplicateMap& duplicates,
                                     const SnapshotSettings& settings);

// The compact JSON text of the document, in ASCII. Throws LibraryError
// (encoding) for the snapshot's encoding problem; text that is not UTF-8 is
// written with U+FFFD.
std::string encodeLibrarySnapshot(const LibrarySnapshot& snapshot);

}  // namespace quillmere::library
