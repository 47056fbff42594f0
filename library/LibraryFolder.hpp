#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/LibraryTrack.hpp"
#include "platform/runtime/Bytes.hpp"
#include "platform/runtime/Uuid.hpp"

namespace quillmere::library {

// The version of the track-reading rules; a folder read by other rules is
// scanned again from scratch.
inline constexpr std::int64_t currentMetadataVersion = 1;

// One folder the user added.
struct LibraryFolder {
  platform::Uuid id;
  std::filesystem::path directory;  // canonical path at the last successful scan
  std::optional<platform::Bytes> bookmark;  // FolderBookmark data, to find a moved folder
  std::vector<LibraryTrack> tracks;
  std::optional<std::int64_t> metadataVersion;
  // Mount point of the volume that held the folder at its last scan ("/" for
  // the root file system).
  std::optional<std::string> volumePath;

  bool isStale() const { return metadataVersion != currentMetadataVersion; }
};

// The store's folders as one saved state: never changed once made, so it is
// handed out without a copy; every save makes a new one, so two lists that are
// the same object stand for the same state.
using FolderList = std::shared_ptr<const std::vector<LibraryFolder>>;

// Duplicate track id to the id of the track kept in its place.
using DuplicateMap = std::map<std::string, std::string>;

// The catalog file's top level.
struct LibraryCatalog {
  std::vector<LibraryFolder> folders;
  std::optional<DuplicateMap> exactDuplicates;  // absent until first built
};

}  // namespace quillmere::library
