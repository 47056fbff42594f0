#include "library/MusicLibrary.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "library/FolderBookmark.hpp"
#include "library/LibraryCatalog.hpp"
#include "library/LibraryError.hpp"
#include "library/SameRecordingDuplicates.hpp"
#include "library/VolumePath.hpp"
#include "platform/store/AtomicFile.hpp"

namespace quillmere::library {
namespace {

// The path with every symbolic link resolved, or the path as given when it
// cannot be resolved (it is gone); the volume lookup then says why.
std::filesystem::path resolvedLocation(const std::filesystem::path& location) {
  // With a null buffer realpath allocates the result itself, so it has to be released with free
  // once it is copied.
  if (char* real = ::realpath(location.c_str(), nullptr)) {
    std::filesystem::path out(real);
    ::free(real);
    return out;
  }
  // This works on the text alone: "/music/./rock/../jazz" becomes "/music/jazz", whether or not
  // either folder exists.
  return location.lexically_normal();
}

// The whole catalog in one allocation of its exact size: a library of 100,000
// tracks is some 50 MB of text, and a buffer grown by doubling would briefly
// hold twice that. Nothing when there is no file; throws std::system_error for
// any other failure (a folder in its place, a read error), so an unreadable
// catalog is never taken for a missing one.
std::optional<std::string> readCatalogText(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  }
  // Closes the descriptor on every way out below, including the throws and a failed allocation of
  // the text.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw std::system_error(errno, std::generic_category(), "cannot look at " + file.string());
  // Opening a folder for reading succeeds, so the kind must be checked here; anything that is not
  // a regular file is reported as EISDIR.
  if (!S_ISREG(info.st_mode)) throw std::system_error(EISDIR, std::generic_category(), file.string());
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t have = 0;
  // A read may return fewer bytes than asked for, so the loop continues at offset have until a
  // read returns 0. A full buffer is enlarged first, because a request for zero bytes would also
  // return 0 and look like the end of the file.
  for (;;) {
    if (have == text.size()) text.resize(text.size() + 65536);  // the file grew meanwhile
    const ssize_t got = ::read(fd, text.data() + have, text.size() - have);
    if (got < 0) {
      // A signal interrupted the call before it read anything; have is unchanged, so the same read
      // is simply repeated.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  // Cuts off the zero bytes behind the last byte read, which would otherwise reach the decoder as
  // part of the text.
  text.resize(have);
  return text;
}

template <typename Folders>
auto findFolder(Folders& folders, const platform::Uuid& id) -> decltype(folders.data()) {
  for (auto& folder : folders) {
    if (folder.id == id) return &folder;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<MusicLibrary> MusicLibrary::open(const std::filesystem::path& directory, platform::Runtime& runtime,
                                                 Options options) {
  return open(directory, runtime.makeStrand(), runtime.workerExecutor(), std::move(options));
}

std::shared_ptr<MusicLibrary> MusicLibrary::open(const std::filesystem::path& directory,
                                                 platform::BackgroundStrand strand,
                                                 asio::thread_pool::executor_type workers, Options options) {
  if (!options.readerFor) throw std::invalid_argument("MusicLibrary needs a track reader");
  if (!options.clock) options.clock = std::make_shared<platform::SystemBootClock>();
  if (!options.flush) options.flush = platform::FileFlush::system();
  const auto artwork = directory / "Artwork";
  try {
    platform::createPrivateFolders(artwork);
  } catch (const std::system_error& error) {
    throw LibraryError::fileSystem(error.code(), artwork.string());
  }
  // What a save or a thumbnail write killed mid-way left behind.
  platform::removeStaleTemporaries(directory);
  platform::removeStaleTemporaries(artwork);
  const auto catalog = directory / "Library.json";
  LibraryCatalog contents;
  try {
    if (auto text = readCatalogText(catalog)) contents = decodeCatalog(*text);
  } catch (const std::system_error& error) {
    throw LibraryError::fileSystem(error.code(), catalog.string());
  }
  return std::shared_ptr<MusicLibrary>(new MusicLibrary(catalog, resolvedLocation(artwork), std::move(contents),
                                                        std::move(strand), workers, std::move(options)));
}

MusicLibrary::MusicLibrary(std::filesystem::path catalog, std::filesystem::path artworkDirectory,
                           LibraryCatalog contents, platform::BackgroundStrand strand,
                           asio::thread_pool::executor_type workers, Options options)
    : catalog_(std::move(catalog)),
      artworkDirectory_(std::move(artworkDirectory)),
      folders_(std::make_shared<const std::vector<LibraryFolder>>(std::move(contents.folders))),
      exactDuplicates_(std::move(contents.exactDuplicates)),
      strand_(std::move(strand)),
      workers_(workers),
      options_(std::move(options)),
      reader_(options_.readerFor(artworkDirectory_)) {}

// Each public operation keeps the store alive in its own frame and runs its
// body as a coroutine of the strand, so every step of the body, also after a
// wait, is serialised with the other operations. The spawned operation is held
// in a named local before it is awaited: g++ 12 may destroy temporaries of a
// co_await expression twice.

asio::awaitable<FolderList> MusicLibrary::snapshot() {
  auto self = shared_from_this();
  auto work = asio::co_spawn(strand_, snapshotOnStrand(), asio::use_awaitable);
  co_return co_await std::move(work);
}

asio::awaitable<std::vector<platform::Uuid>> MusicLibrary::foldersNeedingMetadataUpdate() {
  auto self = shared_from_this();
  auto work = asio::co_spawn(strand_, foldersNeedingMetadataUpdateOnStrand(), asio::use_awaitable);
  co_return co_await std::move(work);
}

asio::awaitable<bool> MusicLibrary::needsDuplicateIndex() {
  auto self = shared_from_this();
  auto work = asio::co_spawn(strand_, needsDuplicateIndexOnStrand(), asio::use_awaitable);
  co_return co_await std::move(work);
}

asio::awaitable<DuplicateMap> MusicLibrary::cachedDuplicates(std::vector<LibraryTrack> tracks) {
  auto self = shared_from_this();
  auto work = asio::co_spawn(strand_, exactDuplicatesOnStrand(), asio::use_awaitable);
  const DuplicateMap exact = co_await std::move(work);
  // Pure work on a copy of the index: the strand is not held for it.
  co_return recordingDuplicates(tracks, exact);
}

asio::awaitable<void> MusicLibrary::add(std::filesystem::path location, ScanProgress progress) {
  auto self = shared_from_this();
  auto work = asio::co_spawn(strand_, addOnStrand(std::move(location), std::move(progress)), asio::use_awaitable);
  co_await std::move(work);
}

asio::awaitable<bool> MusicLibrary::rescan(platform::Uuid id, ScanProgress progress) {
  auto self = shared_from_this();
  auto work = asio::co_spawn(strand_, rescanOnStrand(id, std::move(progress)), asio::use_awaitable);
  co_return co_await std::move(work);
}

asio::awaitable<void> MusicLibrary::remove(platform::Uuid id) {
  auto self = shared_from_this();
  auto work = asio::co_spawn(strand_, removeOnStrand(id), asio::use_awaitable);
  co_await std::move(work);
}

asio::awaitable<void> MusicLibrary::refreshDuplicateIndex(DuplicateProgress progress) {
  auto self = shared_from_this();
  auto work = asio::co_spawn(strand_, refreshDuplicateIndexOnStrand(std::move(progress)), asio::use_awaitable);
  co_await std::move(work);
}

asio::awaitable<FolderList> MusicLibrary::snapshotOnStrand() {
  co_return folders_;
}

asio::awaitable<std::vector<platform::Uuid>> MusicLibrary::foldersNeedingMetadataUpdateOnStrand() {
  std::vector<platform::Uuid> ids;
  for (const auto& folder : *folders_) {
    if (folder.isStale()) ids.push_back(folder.id);
  }
  co_return ids;
}

asio::awaitable<bool> MusicLibrary::needsDuplicateIndexOnStrand() {
  if (exactDuplicates_) co_return false;
  for (const auto& folder : *folders_) {
    if (!folder.tracks.empty()) co_return true;
  }
  co_return false;
}

asio::awaitable<DuplicateMap> MusicLibrary::exactDuplicatesOnStrand() {
  // An index that was never built reads as an empty one, so cachedDuplicates can still work from
  // the tracks alone.
  co_return exactDuplicates_.value_or(DuplicateMap{});
}

asio::awaitable<void> MusicLibrary::removeOnStrand(platform::Uuid id) {
  std::vector<LibraryFolder> kept;
  for (const auto& folder : *folders_) {
    if (folder.id != id) kept.push_back(folder);
  }
  save(std::move(kept), exactDuplicates_);
  co_return;
}

asio::awaitable<void> MusicLibrary::addOnStrand(std::filesystem::path location, ScanProgress progress) {
  const auto resolved = resolvedLocation(location);
  platform::Uuid id = platform::Uuid::random();
  for (const auto& folder : *folders_) {
    if (folder.directory.native() == resolved.native()) {
      id = folder.id;
      break;
    }
  }
  auto scanning = scan(resolved, id, std::move(progress));
  co_await std::move(scanning);
}

asio::awaitable<bool> MusicLibrary::rescanOnStrand(platform::Uuid id, ScanProgress progress) {
  const LibraryFolder* folder = findFolder(*folders_, id);
  if (!folder) co_return false;
  std::filesystem::path location = folder->directory;
  if (folder->bookmark) {
    if (auto found = FolderBookmark::resolve(*folder->bookmark)) location = *found;
  }
  auto scanning = scan(resolvedLocation(location), id, std::move(progress));
  co_return co_await std::move(scanning);
}

asio::awaitable<bool> MusicLibrary::scan(std::filesystem::path location, platform::Uuid id, ScanProgress progress) {
  std::optional<LibraryFolder> earlier;
  if (const LibraryFolder* found = findFolder(*folders_, id)) earlier = *found;

  const std::string volume = volumePath(location);
  if (earlier && volumeIsMissing(earlier->volumePath, earlier->directory, volume)) throw LibraryError::noSuchFile();

  std::vector<LibraryTrack> previousTracks;
  std::optional<std::filesystem::path> previousDirectory;
  if (earlier) {
    if (!earlier->isStale()) previousTracks = earlier->tracks;
    previousDirectory = earlier->directory;
  }
  MusicScanner scanner(artworkDirectory_, reader_, options_.clock, options_.scanSettings, options_.flush);
  auto scanning = asio::co_spawn(
      workers_, scanner.scan(location, std::move(previousTracks), previousDirectory, std::move(progress)),
      asio::use_awaitable);
  std::vector<LibraryTrack> tracks = co_await std::move(scanning);

  // A volume unmounted or swapped while the files were read gives a list that
  // says nothing true about the folder.
  if (volumePath(location) != volume) throw LibraryError::noSuchFile();

  const bool changed = !earlier || !(tracks == earlier->tracks);
  if (earlier && !changed && earlier->directory.native() == location.native() && !earlier->isStale() &&
      earlier->volumePath == volume) {
    co_return false;
  }

  LibraryFolder record;
  record.id = id;
  record.directory = location;
  record.bookmark = FolderBookmark::make(location);
  record.tracks = std::move(tracks);
  record.metadataVersion = currentMetadataVersion;
  record.volumePath = volume;

  // Read again now: another operation may have run while the scanner did.
  std::vector<LibraryFolder> folders = *folders_;
  if (LibraryFolder* slot = findFolder(folders, id)) {
    *slot = record;
  } else {
    folders.push_back(record);
  }

  std::optional<DuplicateMap> index = exactDuplicates_;
  if (index && earlier) {
    std::unordered_map<std::string_view, const LibraryTrack*> before;
    for (const auto& track : earlier->tracks) before.emplace(track.id, &track);
    std::unordered_set<std::string_view> keptIds;
    for (const auto& track : record.tracks) {
      auto at = before.find(track.id);
      if (at != before.end() && *at->second == track) keptIds.insert(track.id);
    }
    std::unordered_set<std::string> changedIds;
    for (const auto& track : earlier->tracks) {
      if (!keptIds.count(track.id)) changedIds.insert(track.id);
    }
    for (auto it = index->begin(); it != index->end();) {
      it = changedIds.count(it->first) || changedIds.count(it->second) ? index->erase(it) : std::next(it);
    }
  }
  save(std::move(folders), std::move(index));
  co_return changed;
}

asio::awaitable<void> MusicLibrary::refreshDuplicateIndexOnStrand(DuplicateProgress progress) {
  std::vector<std::pair<std::string, std::filesystem::path>> tracks;
  for (const LibraryTrack* track : distinctTracks(*folders_))
    tracks.emplace_back(track->id, track->file.path());
  // Reading files takes as long as the disk needs; doing it on the worker pool
  // keeps the background threads free for the network.
  auto scanning = asio::co_spawn(workers_,
                                 scanExactDuplicates(std::move(tracks), *options_.clock, std::move(progress),
                                                     options_.duplicateReportInterval),
                                 asio::use_awaitable);
  ExactDuplicateScan found = co_await std::move(scanning);
  save(*folders_, carryOverDuplicates(found, exactDuplicates_));
}

void MusicLibrary::save(std::vector<LibraryFolder> folders, std::optional<DuplicateMap> exactDuplicates) {
  const std::string text = encodeCatalog(folders, exactDuplicates);
  try {
    platform::writeFileAtomically(catalog_, platform::asBytes(text), *options_.flush);
  } catch (const std::system_error& error) {
    throw LibraryError::fileSystem(error.code(), catalog_.string());
  }
  folders_ = std::make_shared<const std::vector<LibraryFolder>>(std::move(folders));
  exactDuplicates_ = std::move(exactDuplicates);
}

}  // namespace quillmere::library
