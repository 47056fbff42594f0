#include "library/MusicScanner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "library/FileUrl.hpp"
#include "library/LibraryError.hpp"
#include "library/MediaTypes.hpp"
#include "platform/runtime/Sha256.hpp"
#include "platform/text/Collation.hpp"
#include "platform/text/Folding.hpp"

namespace quillmere::library {
namespace {

std::chrono::system_clock::time_point fileTime(const struct timespec& time) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(time.tv_sec) +
                                                                      std::chrono::nanoseconds(time.tv_nsec)));
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Rank of a cover image by its name; 4 when it is none. Only ASCII letters make
// these names, so ASCII lower-casing decides as well as full Unicode would.
int coverRank(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return 4;
  const std::string extension = asciiLower(name.substr(dot + 1));
  if (extension != "jpg" && extension != "jpeg" && extension != "png" && extension != "webp" && extension != "heic") {
    return 4;
  }
  const std::string stem = asciiLower(name.substr(0, dot));
  if (stem == "cover") return 0;
  if (stem == "folder") return 1;
  if (stem == "front") return 2;
  if (stem == "albumart") return 3;
  return 4;
}

[[noreturn]] void failSystem(const std::filesystem::path& path) {
  throw LibraryError::fileSystem(std::error_code(errno, std::generic_category()), path.string());
}

void walk(const std::filesystem::path& folder, MusicScanner::CatalogFiles& found, bool top) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    if (top) throw LibraryError::noPermission();
    failSystem(folder);
  }
  struct Closer {
    DIR* dir;
    ~Closer() { ::closedir(dir); }
  } closer{dir};
  const int dirFd = ::dirfd(dir);
  std::vector<std::filesystem::path> subfolders;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) failSystem(folder);
      break;
    }
    const std::string_view name = entry->d_name;
    // Hidden entries (and "." and "..") are never part of the library.
    if (name.empty() || name.front() == '.') continue;
    struct stat info {};
    if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) failSystem(folder / entry->d_name);
    if (S_ISDIR(info.st_mode)) {
      subfolders.push_back(folder / entry->d_name);
      continue;
    }
    if (!S_ISREG(info.st_mode)) continue;  // links, devices, sockets
    auto path = folder / entry->d_name;
    if (libraryContentType(path)) {
      found.audioFiles.push_back({std::move(path), static_cast<std::int64_t>(info.st_size), fileTime(info.st_mtim)});
      continue;
    }
    const int rank = coverRank(name);
    if (rank == 4) continue;
    auto current = found.covers.find(folder);
    if (current == found.covers.end()) {
      found.covers.emplace(folder, std::move(path));
    } else if (rank < coverRank(current->second.filename().native())) {
      current->second = std::move(path);
    }
  }
  for (const auto& subfolder : subfolders) walk(subfolder, found, false);
}

// Seconds since 2001 of a timespec, as the catalog stores it.
double stampDate(std::chrono::system_clock::time_point time) { return catalogDate(time); }

int collate(const std::string& a, const std::string& b) {
  // Equal bytes collate equal; most neighbours in a library share artist and
  // album, so this spares the collator most of its work.
  if (a == b) return 0;
  return platform::localizedStandardCompare(a, b);
}

}  // namespace

MusicScanner::MusicScanner(std::filesystem::path artworkDirectory, std::shared_ptr<const TrackFileReader> reader,
                           std::shared_ptr<platform::Clock> clock, ScanTiming timing)
    : artworkDirectory_(std::move(artworkDirectory)),
      reader_(std::move(reader)),
      clock_(std::move(clock)),
      timing_(timing) {}

MusicScanner::CatalogFiles MusicScanner::catalogFiles(const std::filesystem::path& directory) {
  CatalogFiles found;
  walk(directory, found, true);
  return found;
}

bool MusicScanner::comesBefore(const LibraryTrack& a, const LibraryTrack& b) {
  if (int order = collate(a.artist, b.artist)) return order < 0;
  if (int order = collate(a.album, b.album)) return order < 0;
  if (int order = collate(displayText(a.file.filename()), displayText(b.file.filename()))) return order < 0;
  if (a.file.native() == b.file.native()) return false;
  // Paths that decode alike (U+FFFD for bad bytes) still differ in bytes.
  if (int order = platform::compareCanonical(a.file.native(), b.file.native())) return order < 0;
  return a.file.native() < b.file.native();
}

void MusicScanner::sort(std::vector<LibraryTrack>& tracks) {
  if (std::is_sorted(tracks.begin(), tracks.end(), comesBefore)) return;
  std::stable_sort(tracks.begin(), tracks.end(), comesBefore);
}

asio::awaitable<std::vector<LibraryTrack>> MusicScanner::scan(std::filesystem::path directory,
                                                              std::vector<LibraryTrack> previousTracks,
                                                              std::optional<std::filesystem::path> previousDirectory,
                                                              ScanProgress progress) const {
  auto report = [&](const std::string& name, std::int64_t done,
                    std::optional<std::int64_t> total) -> asio::awaitable<void> {
    if (progress) co_await progress(name, done, total);
  };
  const std::string name = displayText(directory.filename());
  co_await report(name, 0, std::nullopt);
  CatalogFiles found = catalogFiles(directory);
  const auto total = static_cast<std::int64_t>(found.audioFiles.size());
  co_await report(name, 0, total);

  auto nextReport = clock_->now() + timing_.reportInterval;
  std::unordered_map<std::string, const LibraryTrack*> previousByPath;
  for (const auto& track : previousTracks) previousByPath.emplace(track.file.native(), &track);
  const bool moved = previousDirectory && previousDirectory->native() != directory.native();
  const std::string prefix = directory.native() == "/" ? "/" : directory.native() + "/";

  struct CoverDate {
    std::optional<std::chrono::system_clock::time_point> time;
  };
  std::unordered_map<std::string, CoverDate> coverDates;
  CoverArtworkCache coverCache;
  std::vector<LibraryTrack> tracks;
  tracks.reserve(found.audioFiles.size());
  std::size_t reused = 0;

  for (const auto& file : found.audioFiles) {
    // The walk builds paths from the canonical directory and never follows a
    // link, so each path is already free of symbolic links.
    const std::filesystem::path& f = file.path;
    const LibraryTrack* previous = nullptr;
    if (auto at = previousByPath.find(f.native()); at != previousByPath.end()) {
      previous = at->second;
    } else if (moved && f.native().rfind(prefix, 0) == 0) {
      auto old = *previousDirectory / f.native().substr(prefix.size());
      if (auto was = previousByPath.find(old.native()); was != previousByPath.end()) previous = was->second;
    }

    std::optional<std::filesystem::path> cover;
    if (auto at = found.covers.find(f.parent_path()); at != found.covers.end()) cover = at->second;
    std::optional<std::chrono::system_clock::time_point> coverTime;
    if (cover) {
      auto at = coverDates.find(cover->native());
      if (at == coverDates.end()) {
        struct stat info {};
        if (::stat(cover->c_str(), &info) != 0) failSystem(*cover);
        at = coverDates.emplace(cover->native(), CoverDate{fileTime(info.st_mtim)}).first;
      }
      coverTime = at->second.time;
    }

    LibraryFileStamp stamp{stampDate(file.modified), file.size, cover,
                           coverTime ? std::optional<double>(stampDate(*coverTime)) : std::nullopt};
    if (previous && previous->file.native() == f.native() && previous->stamp && *previous->stamp == stamp) {
      tracks.push_back(*previous);
      ++reused;
    } else {
      TrackFileContents contents = reader_->read(f, directory, cover, coverTime, coverCache);
      LibraryTrack track;
      track.id = previous ? previous->id : platform::sha256Hex(std::string_view(f.native()));
      track.file = f;
      track.title = std::move(contents.tags.title);
      track.artist = std::move(contents.tags.artist);
      track.album = std::move(contents.tags.album);
      if (contents.duration && std::isfinite(*contents.duration) && *contents.duration > 0) {
        track.duration = contents.duration;
      }
      track.artworkID = std::move(contents.artworkID);
      track.stamp = stamp;
      track.albumArtist = std::move(contents.tags.albumArtist);
      tracks.push_back(std::move(track));
    }

    const auto done = static_cast<std::int64_t>(tracks.size());
    if (done == total) {
      co_await report(name, total, total);
    } else if (clock_->now() >= nextReport) {
      co_await report(name, done, total);
      nextReport = clock_->now() + timing_.reportInterval;
    }
  }

  // An unchanged folder comes back in its saved order, which is already
  // sorted; checking that costs far less than sorting again.
  if (reused == previousTracks.size() && reused == tracks.size()) {
    std::vector<LibraryTrack> inSavedOrder = previousTracks;
    if (std::is_sorted(inSavedOrder.begin(), inSavedOrder.end(), comesBefore)) co_return inSavedOrder;
  }
  sort(tracks);
  co_return tracks;
}

}  // namespace quillmere::library
