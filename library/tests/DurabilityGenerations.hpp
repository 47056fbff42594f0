#pragma once

// What the durability writer saves at each generation, shared by the writer and
// the test that kills it, so the test can tell exactly which whole version a
// file holds. Generation 0 stands for "no file yet".

#include <array>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "library/LibraryFolder.hpp"

namespace quillmere::library::testing {

// Successive generations differ in size, from a few tracks to a large
// library, so a file that mixed an old and a new version could not pass for
// either, and kills meet writes of every length.
inline constexpr std::array<std::size_t, 4> durabilityCatalogSizes = {10, 200, 2'000, 20'000};
inline constexpr std::size_t durabilityTracksPerFolder = 5'000;
inline constexpr const char* durabilitySettingsKey = "durabilityGeneration";

inline std::size_t tracksOfGeneration(std::int64_t generation) {
  return durabilityCatalogSizes[static_cast<std::size_t>(generation) % durabilityCatalogSizes.size()];
}

inline std::string paddedNumber(std::size_t number, std::size_t width) {
  std::string text = std::to_string(number);
  return std::string(width > text.size() ? width - text.size() : 0, '0') + text;
}

// Every track names its generation, so the versions differ all through the file.
inline LibraryCatalog catalogOfGeneration(std::int64_t generation) {
  const std::size_t count = tracksOfGeneration(generation);
  const std::string suffix = " (generation " + std::to_string(generation) + ")";
  LibraryCatalog catalog;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % durabilityTracksPerFolder == 0) {
      const std::size_t index = catalog.folders.size();
      LibraryFolder& folder = catalog.folders.emplace_back();
      folder.id = *platform::Uuid::parse("6f1c2a3e-0000-4000-8000-" + paddedNumber(index, 12));
      folder.directory = "/music/Collection " + std::to_string(index);
      folder.metadataVersion = currentMetadataVersion;
      folder.volumePath = "/";
    }
    LibraryFolder& folder = catalog.folders.back();
    const std::string artist = "Artist " + std::to_string(i / 120);
    const std::string album = "Album " + std::to_string(i / 12);
    LibraryTrack& track = folder.tracks.emplace_back();
    track.id = paddedNumber(i, 56) + paddedNumber(static_cast<std::size_t>(generation) % 100'000'000, 8);
    track.file = folder.directory.string() + "/" + artist + "/" + album + "/" + std::to_string(i % 12 + 1) + ".flac";
    track.title = "Song " + std::to_string(i) + suffix;
    track.artist = artist;
    track.album = album;
    track.duration = 150.25 + static_cast<double>(i % 97);
    track.stamp = LibraryFileStamp{7.5e8 + static_cast<double>(i), static_cast<std::int64_t>(4'000'000 + i), {}, {}};
    if (i % 3 == 0) track.albumArtist = artist;
  }
  if (generation % 2 == 1) catalog.exactDuplicates = DuplicateMap{{catalog.folders.back().tracks.back().id, "kept"}};
  return catalog;
}

inline nlohmann::json settingsOfGeneration(std::int64_t generation) {
  nlohmann::json queue = nlohmann::json::array();
  for (std::int64_t i = 0; i < generation % 50 + 1; ++i) queue.push_back("Song " + std::to_string(i));
  return {{"generation", generation}, {"queue", std::move(queue)}};
}

}  // namespace quillmere::library::testing
