// The music library against the tools it must keep up with, on a library made
// by library_bench_generate:
//
//   library_bench <library folder> [--catalog-tracks N] [--readers N]
//
// Prints the first scan's files/s against a bare TagLib loop over the same
// files (ratio ours/TagLib), the unchanged rescan, saving and loading a
// catalog of N tracks (100,000 by default) with the loading process's peak
// RSS, and exact-duplicate hashing against sha256sum over the same files.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "library/AssetTrackFileReader.hpp"
#include "library/ExactDuplicateIndex.hpp"
#include "library/LibraryCatalog.hpp"
#include "library/MusicLibrary.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/runtime/Sha256.hpp"
#include "platform/store/AtomicFile.hpp"

namespace fs = std::filesystem;
using namespace quillmere;
using Clock = std::chrono::steady_clock;

namespace {

// Runs a fixed series of measurements in one process, each building on the one before: a plain
// TagLib pass, a first scan into an empty store, a rescan, hashing, the duplicate index, and
// saving a synthetic catalog. The scan's snapshot supplies the sample tracks for that catalog.
// Loading it happens in a child process, started from this same executable with --load-catalog, so
// that its peak memory is not mixed with that of the earlier steps. Work files live in a temporary
// folder named after the process ID.
double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// User and system time of every thread of this process so far: unlike the
// wall clock, it does not move when other programs load the machine.
double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Joins whole seconds and microseconds: 3 s and 250,000 µs give 3.25.
  const auto of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return of(usage.ru_utime) + of(usage.ru_stime);
}

// A high-water mark in kilobytes on Linux. It never falls during the life of the process, so the
// moment of the call decides which work it covers.
long peakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class CountingReader : public library::TrackFileReader {
 public:
  explicit CountingReader(fs::path artwork) : real_(std::move(artwork)) {}
  library::TrackFileContents read(const fs::path& file, const fs::path& directory,
                                  const std::optional<fs::path>& cover,
                                  std::optional<std::chrono::system_clock::time_point> coverModified,
                                  library::CoverArtworkCache& cache,
                                  library::ArtworkBatch& artwork) const override {
    ++opened;
    return real_.read(file, directory, cover, coverModified, cache, artwork);
  }
  mutable std::atomic<long> opened{0};

 private:
  library::AssetTrackFileReader real_;
};

// Child mode: open a store on one catalog, as the program does at start, and
// report the time and this process's peak RSS.
int loadCatalog(const fs::path& file) {
  const fs::path data = file.parent_path() / "load";
  fs::create_directories(data);
  fs::copy_file(file, data / "Library.json", fs::copy_options::overwrite_existing);
  platform::Runtime runtime(1, 1);
  library::MusicLibrary::Options options;
  options.readerFor = [](const fs::path& artwork) { return std::make_shared<library::AssetTrackFileReader>(artwork); };
  const auto start = Clock::now();
  auto store = library::MusicLibrary::open(data, runtime, options);
  const double took = seconds(start);
  const long opened = peakRssKb();
  auto folders = asio::co_spawn(runtime.backgroundExecutor(), store->snapshot(), asio::use_future).get();
  std::size_t tracks = 0;
  for (const auto& folder : *folders) tracks += folder.tracks.size();
  std::printf(
      "catalog load: %.3f s for %zu tracks, peak RSS %.1f MB (%.1f MB after a snapshot, which copies "
      "nothing)\n",
      took, tracks, opened / 1024.0, peakRssKb() / 1024.0);
  return 0;
}

// A catalog of `count` tracks shaped like the scanned ones, in folders of 10.
library::LibraryCatalog syntheticCatalog(const std::vector<library::LibraryFolder>& scanned, std::size_t count) {
  // At least one scanned track is needed when count is above zero, since the samples are reused in
  // turn by index modulo their number.
  std::vector<library::LibraryTrack> samples;
  for (const auto& folder : scanned)
    for (const auto& track : folder.tracks) samples.push_back(track);
  library::LibraryCatalog catalog;
  catalog.exactDuplicates = library::DuplicateMap{};
  library::LibraryFolder folder;
  folder.id = platform::Uuid::random();
  folder.directory = "/home/someone/Music";
  folder.metadataVersion = 1;
  folder.volumePath = "/";
  for (std::size_t i = 0; i < count; ++i) {
    library::LibraryTrack track = samples[i % samples.size()];
    // Samples repeat, so the ID is replaced by a hash of the index to keep every track distinct.
    track.id = platform::sha256Hex(std::to_string(i));
    // Index 1234 becomes "Artist 12/Album 123/5 Song 1234.mp3" under the folder; these paths are
    // only text and no such files are created.
    track.file = folder.directory / ("Artist " + std::to_string(i / 100)) / ("Album " + std::to_string(i / 10)) /
                 (std::to_string(i % 10 + 1) + " Song " + std::to_string(i) + ".mp3");
    folder.tracks.push_back(std::move(track));
    // Every thousandth track adds one entry whose key is the ID the next track will get and whose
    // value is its own: track 1001 maps to track 1000. The ID is read from the vector because
    // track has been moved from. 100,000 tracks give 100 entries.
    if (i % 1000 == 0) (*catalog.exactDuplicates)[platform::sha256Hex(std::to_string(i + 1))] = folder.tracks.back().id;
  }
  catalog.folders.push_back(std::move(folder));
  return catalog;
}

// Wall time including the start of the shell. A failing command is reported on stderr, and its
// time is returned all the same.
double timeCommand(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::cerr << "failed: " << command << "\n";
  return seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--load-catalog") return loadCatalog(argv[2]);
  if (argc < 2) {
    std::cerr << "usage: library_bench <library folder> [--catalog-tracks N]\n";
    return 2;
  }
  const fs::path folder = fs::canonical(argv[1]);
  std::size_t catalogTracks = 100000;
  unsigned readers = library::ScanSettings::defaultReaders();
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--catalog-tracks") catalogTracks = std::stoul(argv[i + 1]);
    if (std::string(argv[i]) == "--readers") readers = static_cast<unsigned>(std::stoul(argv[i + 1]));
  }

  const auto found = library::MusicScanner::catalogFiles(folder);
  std::vector<fs::path> files;
  std::uintmax_t totalBytes = 0;
  for (const auto& file : found.audioFiles) {
    files.push_back(file.path.path());
    totalBytes += static_cast<std::uintmax_t>(file.size);
  }
  std::printf("library: %zu audio files, %.1f MB, %zu covers\n", files.size(), totalBytes / 1e6, found.covers.size());

  // Warm the page cache so both readers see the same disk.
  std::vector<char> block(1 << 20);
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  // A collection is on the disk long before its first scan. The generator's
  // files may still be waiting to be written; the scan's one flush for its
  // thumbnails would otherwise wait for them too.
  if (const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }

  auto start = Clock::now();
  double cpuStart = cpuSeconds();
  std::size_t titled = 0;
  for (const auto& file : files) {
    TagLib::FileRef ref(file.c_str(), true, TagLib::AudioProperties::Average);
    if (!ref.isNull() && ref.tag()) {
      titled += !ref.tag()->title().isEmpty() && !ref.tag()->artist().isEmpty() && !ref.tag()->album().isEmpty();
      if (ref.audioProperties()) (void)ref.audioProperties()->lengthInMilliseconds();
    }
  }
  const double taglib = seconds(start);
  const double taglibCpu = cpuSeconds() - cpuStart;
  std::printf("taglib loop: %.2f s, %.0f files/s (%zu tagged)\n", taglib, files.size() / taglib, titled);

  platform::Runtime runtime;
  auto await = [&](auto work) { return asio::co_spawn(runtime.backgroundExecutor(), std::move(work), asio::use_future).get(); };
  const fs::path data = fs::temp_directory_path() / ("library-bench-" + std::to_string(::getpid()));
  fs::remove_all(data);
  std::shared_ptr<CountingReader> reader;
  library::MusicLibrary::Options options;
  options.scanSettings.readers = readers;
  options.readerFor = [&](const fs::path& artwork) {
    reader = std::make_shared<CountingReader>(artwork);
    return reader;
  };
  auto store = library::MusicLibrary::open(data, runtime, options);

  start = Clock::now();
  cpuStart = cpuSeconds();
  await(store->add(folder));
  const double scan = seconds(start);
  const double scanCpu = cpuSeconds() - cpuStart;
  const auto scanned = *await(store->snapshot());
  std::size_t thumbnails = std::distance(fs::directory_iterator(store->artworkDirectory()), fs::directory_iterator());
  std::printf("first scan: %.2f s, %.0f files/s, %zu thumbnails written, %u reader threads\n", scan,
              files.size() / scan, thumbnails, readers);
  std::printf("ratio: %.2f (ours/TagLib files/s, target >= 0.7)\n", taglib / scan);
  std::printf("cpu time: taglib loop %.2f s, first scan %.2f s on all threads\n", taglibCpu, scanCpu);

  const long openedBefore = reader->opened;
  start = Clock::now();
  const bool changed = await(store->rescan(scanned.at(0).id));
  const double rescan = seconds(start);
  std::printf("unchanged rescan: %.3f s (changed %s, files opened %ld)\n", rescan, changed ? "yes" : "no",
              reader->opened - openedBefore);

  // Hashing every file, sequentially as the index does, against sha256sum.
  start = Clock::now();
  for (const auto& file : files) (void)library::fileDigest(file);
  const double ours = seconds(start);
  const fs::path list = data / "files.list";
  {
    std::ofstream out(list, std::ios::binary);
    for (const auto& file : files) out << file.native() << '\0';
  }
  const double reference = timeCommand("xargs -0 -n 2000 sha256sum < '" + list.string() + "' > /dev/null");
  std::printf("hashing: ours %.0f MB/s, sha256sum %.0f MB/s, ratio %.2f (target >= 1.0)\n", totalBytes / 1e6 / ours,
              totalBytes / 1e6 / reference, reference / ours);
  start = Clock::now();
  await(store->refreshDuplicateIndex());
  const double index = seconds(start);
  auto tracks = await(store->snapshot())->at(0).tracks;
  const auto duplicates = await(store->cachedDuplicates(tracks));
  std::printf("duplicate index: %.2f s; hidden as duplicates: %zu of %zu tracks\n", index, duplicates.size(),
              tracks.size());

  const auto catalog = syntheticCatalog(scanned, catalogTracks);
  const fs::path catalogFile = data / "Synthetic.json";
  start = Clock::now();
  const std::string text = library::encodeCatalog(catalog);
  platform::writeFileAtomically(catalogFile, platform::asBytes(text));
  std::printf("catalog save: %.3f s for %zu tracks (%.1f MB)\n", seconds(start), catalogTracks, text.size() / 1e6);
  std::fflush(stdout);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  timeCommand("'" + self + "' --load-catalog '" + catalogFile.string() + "'");
  if (!std::getenv("KEEP_BENCH_DATA")) fs::remove_all(data);
  return 0;
}
