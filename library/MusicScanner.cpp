#include "library/MusicScanner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <functional>
#include <numeric>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "library/FileUrl.hpp"
#include "library/LibraryError.hpp"
#include "library/MediaTypes.hpp"
#include "library/ReadAhead.hpp"
#include "platform/runtime/Sha256.hpp"
#include "platform/text/Collation.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Utf8.hpp"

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

[[noreturn]] void failSystem(const std::string& path) {
  throw LibraryError::fileSystem(std::error_code(errno, std::generic_category()), path);
}

// Called once a folder is listed, before its sub-folders are: its audio files
// are those from `firstFile` on, and its cover (when it has one) is known.
using FolderListed = std::function<void(std::size_t firstFile)>;

void walk(const std::string& folder, MusicScanner::CatalogFiles& found, bool top,
          const FolderListed& listed) {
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
  const std::size_t firstFile = found.audioFiles.size();
  std::vector<std::string> subfolders;
  const std::string prefix = folder == "/" ? folder : folder + "/";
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
    if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) failSystem(prefix + entry->d_name);
    if (S_ISDIR(info.st_mode)) {
      subfolders.push_back(prefix + entry->d_name);
      continue;
    }
    if (!S_ISREG(info.st_mode)) continue;  // links, devices, sockets
    FilePath path(prefix + entry->d_name);
    if (libraryContentType(std::filesystem::path(std::string(name)))) {
      found.audioFiles.push_back({std::move(path), static_cast<std::int64_t>(info.st_size), fileTime(info.st_mtim)});
      continue;
    }
    const int rank = coverRank(name);
    if (rank == 4) continue;
    auto current = found.covers.find(folder);
    if (current == found.covers.end()) {
      found.covers.emplace(folder, std::move(path));
    } else if (rank < coverRank(current->second.filenameView())) {
      current->second = std::move(path);
    }
  }
  if (listed) listed(firstFile);
  for (const auto& subfolder : subfolders) walk(subfolder, found, false, listed);
}

// Seconds since 2001 of a timespec, as the catalog stores it.
double stampDate(std::chrono::system_clock::time_point time) { return catalogDate(time); }

int collate(std::string_view a, std::string_view b) {
  // Equal bytes collate equal; most neighbours in a library share artist and
  // album, so this spares the collator most of its work.
  if (a == b) return 0;
  return platform::localizedStandardCompare(a, b);
}

// The order of two tracks whose artist and album collate alike, given their
// file names as shown: by name, then by the plain path.
bool comesBeforeInFolder(const LibraryTrack& a, std::string_view nameA, const LibraryTrack& b,
                         std::string_view nameB) {
  if (int order = collate(nameA, nameB)) return order < 0;
  if (a.file.native() == b.file.native()) return false;
  // Paths that decode alike (U+FFFD for bad bytes) still differ in bytes.
  if (int order = platform::compareCanonical(a.file.native(), b.file.native())) return order < 0;
  return a.file.native() < b.file.native();
}

// Each track's place among the distinct texts of one field in the collator's
// order, texts that collate alike sharing one place. A library repeats its
// artists and albums thousands of times: each distinct text is collated a few
// times per sort instead of at every comparison.
std::vector<std::uint32_t> collationRanks(const std::vector<LibraryTrack>& tracks,
                                          std::string LibraryTrack::*field) {
  std::unordered_map<std::string_view, std::uint32_t> index;
  std::vector<std::string_view> distinct;
  std::vector<std::uint32_t> ranks(tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const auto [at, added] = index.try_emplace(tracks[i].*field, static_cast<std::uint32_t>(distinct.size()));
    if (added) distinct.push_back(at->first);
    ranks[i] = at->second;
  }
  std::vector<std::uint32_t> byOrder(distinct.size());
  std::iota(byOrder.begin(), byOrder.end(), 0u);
  std::sort(byOrder.begin(), byOrder.end(),
            [&](std::uint32_t a, std::uint32_t b) { return collate(distinct[a], distinct[b]) < 0; });
  std::vector<std::uint32_t> place(distinct.size());
  std::uint32_t current = 0;
  for (std::size_t k = 0; k < byOrder.size(); ++k) {
    if (k > 0 && collate(distinct[byOrder[k - 1]], distinct[byOrder[k]]) != 0) ++current;
    place[byOrder[k]] = current;
  }
  for (auto& rank : ranks) rank = place[rank];
  return ranks;
}

}  // namespace

// Reading is dominated by decoding covers for thumbnails, which scales with
// cores. Several readers are safe because the thumbnailer runs libvips
// without its vector code: Debian 12's liborc 0.4.33 frees compiled vector
// code twice when thumbnails are made on several threads together (a crash
// seen on 100,000 files).
unsigned ScanSettings::defaultReaders() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

MusicScanner::MusicScanner(std::filesystem::path artworkDirectory,
                           std::shared_ptr<const TrackFileReader> reader,
                           std::shared_ptr<platform::Clock> clock, ScanSettings settings,
                           std::shared_ptr<const platform::FileFlush> flush)
    : artworkDirectory_(std::move(artworkDirectory)),
      reader_(std::move(reader)),
      clock_(std::move(clock)),
      settings_(settings),
      flush_(flush ? std::move(flush) : platform::FileFlush::system()) {}

MusicScanner::CatalogFiles MusicScanner::catalogFiles(const std::filesystem::path& directory) {
  CatalogFiles found;
  walk(directory.native(), found, true, {});
  return found;
}

bool MusicScanner::comesBefore(const LibraryTrack& a, const LibraryTrack& b) {
  if (int order = collate(a.artist, b.artist)) return order < 0;
  if (int order = collate(a.album, b.album)) return order < 0;
  return comesBeforeInFolder(a, platform::decodeUtf8Lossy(a.file.filenameView()), b,
                             platform::decodeUtf8Lossy(b.file.filenameView()));
}

void MusicScanner::sort(std::vector<LibraryTrack>& tracks) {
  if (tracks.size() < 2) return;
  const auto artists = collationRanks(tracks, &LibraryTrack::artist);
  const auto albums = collationRanks(tracks, &LibraryTrack::album);
  std::vector<std::string> names;
  names.reserve(tracks.size());
  for (const auto& track : tracks) names.push_back(platform::decodeUtf8Lossy(track.file.filenameView()));
  const auto before = [&](std::size_t a, std::size_t b) {
    if (artists[a] != artists[b]) return artists[a] < artists[b];
    if (albums[a] != albums[b]) return albums[a] < albums[b];
    return comesBeforeInFolder(tracks[a], names[a], tracks[b], names[b]);
  };
  std::vector<std::size_t> order(tracks.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (std::is_sorted(order.begin(), order.end(), before)) return;
  std::stable_sort(order.begin(), order.end(), before);
  std::vector<LibraryTrack> sorted;
  sorted.reserve(tracks.size());
  for (std::size_t index : order) sorted.push_back(std::move(tracks[index]));
  tracks = std::move(sorted);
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
  // Views into previousTracks, which lives as long as this scan.
  std::unordered_map<std::string_view, const LibraryTrack*> previousByPath;
  previousByPath.reserve(previousTracks.size());
  for (const auto& track : previousTracks) previousByPath.emplace(track.file.native(), &track);
  const bool moved = previousDirectory && previousDirectory->native() != directory.native();
  const std::string prefix = directory.native() == "/" ? "/" : directory.native() + "/";

  // What each file needs comes cheap, from the walk's properties and one look
  // at each cover; the files that must be opened go to the reader threads a
  // folder at a time, as soon as the walk has listed the folder, so reading
  // runs while the walk goes on. The tracks are taken in walk order below: the
  // result and the progress are the same as reading one file after another,
  // only sooner.
  struct Plan {
    std::size_t file = 0;  // in found.audioFiles
    const LibraryTrack* previous = nullptr;
    std::optional<FilePath> cover;
    std::optional<std::chrono::system_clock::time_point> coverTime;
    LibraryFileStamp stamp;
    bool reuse = false;
  };
  std::unordered_map<std::string, std::optional<std::chrono::system_clock::time_point>> coverDates;
  std::vector<Plan> plans;
  CatalogFiles found;
  ArtworkBatch artwork(artworkDirectory_, flush_);
  ReadAhead ahead(*reader_, directory, artwork, settings_.readers);
  const FolderListed plan = [&](std::size_t firstFile) {
    std::vector<std::pair<std::size_t, ReadAhead::Job>> jobs;
    for (std::size_t index = firstFile; index < found.audioFiles.size(); ++index) {
      const FoundFile& file = found.audioFiles[index];
      // The walk builds paths from the canonical directory and never follows
      // a link, so each path is already free of symbolic links.
      const FilePath& f = file.path;
      Plan next;
      next.file = index;
      if (auto at = previousByPath.find(f.native()); at != previousByPath.end()) {
        next.previous = at->second;
      } else if (moved && f.native().rfind(prefix, 0) == 0) {
        const std::string old =
            (previousDirectory->native() == "/" ? std::string() : previousDirectory->native()) + "/" +
            f.native().substr(prefix.size());
        if (auto was = previousByPath.find(old); was != previousByPath.end()) next.previous = was->second;
      }
      if (auto at = found.covers.find(f.parentText()); at != found.covers.end()) next.cover = at->second;
      if (next.cover) {
        auto at = coverDates.find(next.cover->native());
        if (at == coverDates.end()) {
          struct stat info {};
          if (::stat(next.cover->c_str(), &info) != 0) failSystem(next.cover->native());
          at = coverDates.emplace(next.cover->native(), fileTime(info.st_mtim)).first;
        }
        next.coverTime = at->second;
      }
      next.stamp =
          LibraryFileStamp{stampDate(file.modified), file.size, next.cover,
                           next.coverTime ? std::optional<double>(stampDate(*next.coverTime)) : std::nullopt};
      next.reuse = next.previous && next.previous->file.native() == f.native() && next.previous->stamp &&
                   *next.previous->stamp == next.stamp;
      if (!next.reuse) jobs.emplace_back(plans.size(), ReadAhead::Job{f, next.cover, next.coverTime});
      plans.push_back(std::move(next));
    }
    ahead.addFolder(std::move(jobs));
  };
  {
    std::exception_ptr failure;
    try {
      walk(directory.native(), found, true, plan);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // What the readers made so far stays for the next scan.
      ahead.stop();
      artwork.commit();
      std::rethrow_exception(failure);
    }
  }
  ahead.finish();
  const auto total = static_cast<std::int64_t>(found.audioFiles.size());
  co_await report(name, 0, total);
  auto nextReport = clock_->now() + settings_.reportInterval;
  const std::size_t toRead = static_cast<std::size_t>(
      std::count_if(plans.begin(), plans.end(), [](const Plan& p) { return !p.reuse; }));

  // Tracks read now; reused ones are copied only at the end, and not at all
  // when the folder turns out unchanged.
  std::vector<LibraryTrack> readTracks;
  readTracks.reserve(toRead);
  std::size_t reused = 0;
  std::exception_ptr failure;
  try {
    for (std::size_t i = 0; i < plans.size(); ++i) {
      Plan& plan = plans[i];
      if (plan.reuse) {
        ++reused;
      } else {
        TrackFileContents contents = ahead.take(i);
        const FilePath& f = found.audioFiles[plan.file].path;
        LibraryTrack track;
        track.id = plan.previous ? plan.previous->id : platform::sha256Hex(std::string_view(f.native()));
        track.file = f;
        track.title = std::move(contents.tags.title);
        track.artist = std::move(contents.tags.artist);
        track.album = std::move(contents.tags.album);
        if (contents.duration && std::isfinite(*contents.duration) && *contents.duration > 0) {
          track.duration = contents.duration;
        }
        track.artworkID = std::move(contents.artworkID);
        track.stamp = std::move(plan.stamp);
        track.albumArtist = std::move(contents.tags.albumArtist);
        readTracks.push_back(std::move(track));
        if (artwork.full()) artwork.commit();
      }

      const auto done = static_cast<std::int64_t>(i + 1);
      if (done == total) {
        co_await report(name, total, total);
      } else if (clock_->now() >= nextReport) {
        co_await report(name, done, total);
        nextReport = clock_->now() + settings_.reportInterval;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Whatever happened, what was made is kept for the next scan; only then do
  // the tracks that name it leave the scan.
  if (failure) ahead.stop();
  artwork.commit();
  if (failure) std::rethrow_exception(failure);
  for (auto& track : readTracks) {
    if (track.artworkID && artwork.lost(*track.artworkID)) track.artworkID.reset();
  }

  // An unchanged folder comes back in its saved order, which is already
  // sorted; checking that costs far less than sorting again.
  if (reused == previousTracks.size() && reused == plans.size() &&
      std::is_sorted(previousTracks.begin(), previousTracks.end(), comesBefore)) {
    co_return previousTracks;
  }
  std::vector<LibraryTrack> tracks;
  tracks.reserve(plans.size());
  auto next = readTracks.begin();
  for (const Plan& plan : plans) {
    if (plan.reuse) {
      tracks.push_back(*plan.previous);
    } else {
      tracks.push_back(std::move(*next++));
    }
  }
  sort(tracks);
  co_return tracks;
}

}  // namespace quillmere::library
