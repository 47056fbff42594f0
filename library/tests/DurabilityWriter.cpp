// The writer that the durability test kills. From the generation it is given
// on, it saves "Library.json" and then defaults.json, generation after
// generation until it is killed, through the program's own writers: the
// catalog encoder with the atomic file write (what the library store's save
// does) and UserDefaults. Before and after each write it reports on standard
// output "begin|end library|defaults <generation> <steady clock nanoseconds>".
//
//   durability_writer <library folder> <config folder> <first generation>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "library/LibraryCatalog.hpp"
#include "library/tests/DurabilityGenerations.hpp"
#include "platform/store/AtomicFile.hpp"
#include "platform/store/UserDefaults.hpp"

namespace {

// One write(2) a line, well under PIPE_BUF, so a report is never split.
void report(const char* edge, const char* file, std::int64_t generation) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const std::string line = std::string(edge) + " " + file + " " + std::to_string(generation) + " " +
                           std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) + "\n";
  if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  namespace library = quillmere::library;
  namespace platform = quillmere::platform;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <library folder> <config folder> <first generation>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path catalogFile = std::filesystem::path(argv[1]) / "Library.json";
  try {
    platform::UserDefaults defaults{std::filesystem::path(argv[2])};
    for (std::int64_t generation = std::atoll(argv[3]);; ++generation) {
      const std::string text = library::encodeCatalog(library::testing::catalogOfGeneration(generation));
      report("begin", "library", generation);
      platform::writeFileAtomically(catalogFile, platform::asBytes(text));
      report("end", "library", generation);

      const auto settings = library::testing::settingsOfGeneration(generation);
      report("begin", "defaults", generation);
      defaults.setJson(library::testing::durabilitySettingsKey, settings);
      report("end", "defaults", generation);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "durability_writer: %s\n", error.what());
    return 1;
  }
}
