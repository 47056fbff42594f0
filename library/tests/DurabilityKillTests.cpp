// A writer process saving "Library.json" and defaults.json in a loop is killed
// with SIGKILL, again and again, at moments spread over its writes; after each
// kill the program's own readers must find each file whole, as the version
// before the interrupted write or the one after it, and the next start must
// leave no temporary behind.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "library/AssetTrackFileReader.hpp"
#include "library/LibraryCatalog.hpp"
#include "library/MusicLibrary.hpp"
#include "library/tests/DurabilityGenerations.hpp"
#include "library/tests/StoreTestSupport.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/store/AtomicFile.hpp"
#include "platform/store/UserDefaults.hpp"

extern char** environ;

namespace quillmere::library {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::catalogOfGeneration;
using testing::settingsOfGeneration;
using testing::TempFolder;
using testing::tracksOfGeneration;

constexpr int killCount = 50;
// Fixed, so that every run aims its kills at the same points of the writes.
constexpr std::mt19937::result_type killSeed = 0x5eed0c0d;
// For one round on a loaded machine; a round takes well under a second here.
constexpr auto patience = std::chrono::seconds(120);

// One line of the writer: "begin|end library|defaults <generation> <steady ns>".
struct Report {
  bool begins = false;
  bool catalog = false;  // else the settings
  std::int64_t generation = 0;
  Clock::time_point at;
};

Report parseReport(const std::string& line) {
  std::istringstream in(line);
  std::string edge, file;
  long long generation = 0, nanoseconds = 0;
  if (!(in >> edge >> file >> generation >> nanoseconds) || (edge != "begin" && edge != "end") ||
      (file != "library" && file != "defaults")) {
    throw std::runtime_error("the writer reported: " + line);
  }
  return {edge == "begin", file == "library", generation, Clock::time_point(std::chrono::nanoseconds(nanoseconds))};
}

// The writer as a child process, spawned (fork and exec, which is safe from
// this multithreaded test), its reports read through a pipe; killed at the
// latest when it goes out of scope.
class Writer {
 public:
  Writer(const fs::path& libraryFolder, const fs::path& configFolder, std::int64_t firstGeneration) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    reports_ = ends[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    std::string program = QUILLMERE_DURABILITY_WRITER, library = libraryFolder.string(),
                config = configFolder.string(), first = std::to_string(firstGeneration);
    char* argv[] = {program.data(), library.data(), config.data(), first.data(), nullptr};
    const int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (error != 0) {
      pid_ = -1;
      ::close(reports_);
      throw std::system_error(error, std::generic_category(), "cannot start " + program);
    }
  }
  ~Writer() {
    if (pid_ > 0) kill();
    ::close(reports_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // The next report; nothing once the writer is gone and all it wrote is
  // read, or when the deadline passed (timedOut()).
  std::optional<Report> next(Clock::time_point deadline) {
    for (;;) {
      if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
        const std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return parseReport(line);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd readable{reports_, POLLIN, 0};
      const int ready = left > 0 ? ::poll(&readable, 1, static_cast<int>(left)) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        timedOut_ = true;
        return std::nullopt;
      }
      char block[4096];
      const ssize_t got = ::read(reports_, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      buffer_.append(block, static_cast<std::size_t>(got));
    }
  }
  bool timedOut() const { return timedOut_; }

  // SIGKILL, then the wait status (which tells if it had stopped by itself).
  int kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int reports_ = -1;
  std::string buffer_;
  bool timedOut_ = false;
};

// What the test knows of one file from the writer's reports: the generation
// last saved whole, and the one begun and not reported done.
struct FileHistory {
  std::int64_t whole = 0;
  std::optional<std::int64_t> begun;

  void note(const Report& report) {
    if (report.begins) {
      begun = report.generation;
    } else {
      whole = report.generation;
      begun.reset();
    }
  }
  std::vector<std::int64_t> possible() const {
    std::vector<std::int64_t> out{whole};
    if (begun) out.push_back(*begun);
    return out;
  }
  void settle(std::int64_t found) {
    whole = found;
    begun.reset();
  }
};

std::string generations(const std::vector<std::int64_t>& possible) {
  std::string out;
  for (auto generation : possible) out += (out.empty() ? "" : " or ") + std::to_string(generation);
  return out;
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (fs::directory_iterator entries(folder, error), end; !error && entries != end; entries.increment(error))
    names.insert(entries->path().filename().string());
  return names;
}

bool isTemporaryOf(const std::string& name, const std::string& file) {
  static const std::regex temporary(R"(\.(.+)\.[0-9a-f]{12}\.tmp)");
  std::smatch match;
  return std::regex_match(name, match, temporary) && match[1] == file;
}

// The generation whose catalog, byte for byte, the file holds; 0 for no file.
std::optional<std::int64_t> catalogGeneration(const fs::path& file, const std::vector<std::int64_t>& possible) {
  const auto bytes = platform::readFileIfPresent(file);
  for (auto generation : possible) {
    if (generation == 0 ? !bytes
                        : bytes && platform::asText(*bytes) == encodeCatalog(catalogOfGeneration(generation))) {
      return generation;
    }
  }
  return std::nullopt;
}

// What a start of the program reads: the library store opened on the folder.
std::size_t tracksAtStart(const fs::path& folder, platform::Runtime& runtime) {
  MusicLibrary::Options options;
  options.readerFor = [](const fs::path& artwork) { return std::make_shared<AssetTrackFileReader>(artwork); };
  auto store = MusicLibrary::open(folder, runtime, options);
  auto folders = asio::co_spawn(runtime.backgroundExecutor(), store->snapshot(), asio::use_future).get();
  std::size_t tracks = 0;
  for (const auto& each : *folders) tracks += each.tracks.size();
  return tracks;
}

TEST(DurabilityKill, EachFileStaysWholeOldOrNewAndTheNextStartLeavesNoTemporary) {
  platform::Runtime runtime{1, 1};
  TempFolder root("durability-kill");
  const fs::path libraryFolder = root.path() / "data";
  const fs::path configFolder = root.path() / "config";
  const fs::path catalogFile = libraryFolder / "Library.json";
  tracksAtStart(libraryFolder, runtime);  // the first start makes the folder

  FileHistory catalog, settings;
  std::map<std::pair<bool, std::size_t>, Clock::duration> lastLength;  // of each kind of write
  std::mt19937 random(killSeed);
  // Kills that came in a write, and which of them found the new version already in place.
  int catalogsInterrupted = 0, settingsInterrupted = 0, newInPlace = 0;
  int temporariesLeft = 0;

  for (int round = 0; round < killCount; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round + 1));
    // Where to kill: in a catalog save (four times in five) or a settings
    // save, after letting up to two of them pass, at 0 to 1.25 times that
    // kind of write's last measured length after it began. Beyond 1 the kill
    // comes between writes.
    const bool aimAtCatalog = random() % 5 != 0;
    int letPass = static_cast<int>(random() % 3);
    const double fraction = static_cast<double>(random() % 1251) / 1000.0;

    const auto deadline = Clock::now() + patience;
    int status = 0;
    {
      Writer writer(libraryFolder, configFolder, std::max(catalog.whole, settings.whole) + 1);
      std::map<bool, Clock::time_point> began;
      while (auto report = writer.next(deadline)) {
        (report->catalog ? catalog : settings).note(*report);
        const std::pair kind{report->catalog, report->catalog ? tracksOfGeneration(report->generation) : 0};
        if (!report->begins) {
          lastLength[kind] = report->at - began[report->catalog];
          continue;
        }
        began[report->catalog] = report->at;
        if (report->catalog != aimAtCatalog || !lastLength.contains(kind) || letPass-- > 0) continue;
        const auto delay = std::chrono::duration_cast<Clock::duration>(lastLength[kind] * fraction);
        std::this_thread::sleep_until(report->at + delay);
        break;
      }
      status = writer.kill();
      // What it reported before it died still counts.
      while (auto report = writer.next(deadline)) (report->catalog ? catalog : settings).note(*report);
      ASSERT_FALSE(writer.timedOut()) << "the writer made no progress";
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer stopped by itself";
    catalogsInterrupted += catalog.begun.has_value();
    settingsInterrupted += settings.begun.has_value();
    const auto catalogBegun = catalog.begun, settingsBegun = settings.begun;

    // What the kill left, before anything opens the folders.
    int left = 0;
    for (const auto& [folder, file] : {std::pair{libraryFolder, "Library.json"}, {configFolder, "defaults.json"}}) {
      for (const auto& name : namesIn(folder)) {
        if (isTemporaryOf(name, file))
          ++left;
        else
          EXPECT_TRUE(name == file || name == "Artwork") << "unexpected " << name;
      }
    }
    temporariesLeft += left > 0;

    // Each file holds one whole version, old or new, for the program's readers.
    const auto catalogNow = catalogGeneration(catalogFile, catalog.possible());
    ASSERT_TRUE(catalogNow) << "Library.json is not generation " << generations(catalog.possible());
    std::size_t tracks = 0;
    ASSERT_NO_THROW(tracks = tracksAtStart(libraryFolder, runtime));
    EXPECT_EQ(tracks, *catalogNow == 0 ? 0 : tracksOfGeneration(*catalogNow));

    std::optional<std::int64_t> settingsNow;
    {
      platform::UserDefaults defaults(configFolder);
      ASSERT_EQ(defaults.setAsideFile(), std::nullopt) << "defaults.json was unreadable";
      const auto value = defaults.jsonValue(testing::durabilitySettingsKey);
      for (auto generation : settings.possible()) {
        if (generation == 0 ? !value : value == settingsOfGeneration(generation)) settingsNow = generation;
      }
      ASSERT_TRUE(settingsNow) << "defaults.json is not generation " << generations(settings.possible());
    }

    // Those starts removed what the kill left, and nothing else.
    using Names = std::set<std::string>;
    const Names libraryNames = *catalogNow == 0 ? Names{"Artwork"} : Names{"Artwork", "Library.json"};
    EXPECT_EQ(namesIn(libraryFolder), libraryNames);
    EXPECT_EQ(namesIn(libraryFolder / "Artwork"), Names{});
    EXPECT_EQ(namesIn(configFolder), *settingsNow == 0 ? Names{} : Names{"defaults.json"});
    newInPlace += (catalogBegun == catalogNow) + (settingsBegun == settingsNow);
    catalog.settle(*catalogNow);
    settings.settle(*settingsNow);
  }

  const int interrupted = catalogsInterrupted + settingsInterrupted;
  std::printf("%d kills: %d interrupted a write (%d of Library.json, %d of defaults.json; the new version was "
              "already in place after %d of them, the old one kept after the others), %d left a temporary, %d came "
              "between writes; %lld generations saved\n",
              killCount, interrupted, catalogsInterrupted, settingsInterrupted, newInPlace, temporariesLeft,
              killCount - interrupted, static_cast<long long>(std::max(catalog.whole, settings.whole)));
  std::string lengths;
  for (const auto& [kind, length] : lastLength) {
    lengths += (lengths.empty() ? "" : ", ") +
               (kind.first ? "catalog of " + std::to_string(kind.second) + " tracks " : std::string("settings ")) +
               std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(length).count()) + " µs";
  }
  std::printf("last write lengths: %s\n", lengths.c_str());
  ::testing::Test::RecordProperty("interruptedWrites", interrupted);
  ::testing::Test::RecordProperty("temporariesLeft", temporariesLeft);
  // Kills that all came between writes would prove nothing.
  EXPECT_GE(interrupted, killCount / 5);
  EXPECT_GE(temporariesLeft, 1);
}

}  // namespace
}  // namespace quillmere::library
