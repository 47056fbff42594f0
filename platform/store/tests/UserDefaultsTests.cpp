/*
 * Exercises UserDefaults against real files, with a temporary folder for each test or case.
 * Several tests write through one instance and then open a second on the same folder, so what is
 * read back has passed through the disk and not just through memory. The failure tests prepare a
 * damaged file or an unusable path before the store is opened, then check that its answers, its
 * exceptions and the files on disk agree.
 */
#include "platform/store/UserDefaults.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <thread>

#include "platform/store/AtomicFile.hpp"
#include "platform/store/tests/TemporaryFolder.hpp"

namespace quillmere::platform {
namespace {

using testing::TemporaryFolder;
using namespace std::chrono_literals;

// An absent file reads as a marker, so a comparison can tell it from an empty file, which gives an
// empty string.
std::string contents(const std::filesystem::path& file) {
  auto bytes = readFileIfPresent(file);
  return bytes ? std::string(asText(*bytes)) : "<missing>";
}

TEST(UserDefaults, EveryTypeSurvivesAReloadAndOtherTypesReadAsNothing) {
  TemporaryFolder folder;
  auto config = folder / "config";  // created on the first write
  const auto date = std::chrono::system_clock::time_point(1766340000s + 250ms);
  {
    UserDefaults defaults(config);
    defaults.setBool("quillmere-library-duplicates-hidden", true);
    // The magnitude is 2^53 + 1, the first integer a double cannot hold, so a detour through
    // floating point would come back as -9007199254740992 and fail.
    defaults.setInt64("quillmere-library-refresh-hours", -9007199254740993);
    defaults.setDouble("volume", 0.25);
    defaults.setString("SpotifyClientID", "Ünïcode ✓");
    defaults.setStringList("SpotifyEditScopes", {"a", "", "c"});
    defaults.setDate("quillmere-library-last-refresh", date);
    defaults.setJson("playerWindow", {{"x", 1}, {"y", 2}});
  }
  UserDefaults reloaded(config);
  EXPECT_EQ(reloaded.boolValue("quillmere-library-duplicates-hidden"), true);
  EXPECT_EQ(reloaded.int64Value("quillmere-library-refresh-hours"), -9007199254740993);
  EXPECT_EQ(reloaded.doubleValue("volume"), 0.25);
  EXPECT_EQ(reloaded.stringValue("SpotifyClientID"), "Ünïcode ✓");
  EXPECT_EQ(reloaded.stringListValue("SpotifyEditScopes"), (std::vector<std::string>{"a", "", "c"}));
  auto readDate = reloaded.dateValue("quillmere-library-last-refresh");
  ASSERT_TRUE(readDate);
  // The quarter second must survive, but the stored form may round below a millisecond.
  EXPECT_LT(std::chrono::abs(*readDate - date), 1ms);
  EXPECT_EQ(reloaded.jsonValue("playerWindow"), (nlohmann::json{{"x", 1}, {"y", 2}}));

  EXPECT_EQ(reloaded.boolValue("volume"), std::nullopt);
  EXPECT_EQ(reloaded.int64Value("volume"), std::nullopt);
  EXPECT_EQ(reloaded.stringValue("quillmere-library-duplicates-hidden"), std::nullopt);
  EXPECT_EQ(reloaded.stringListValue("playerWindow"), std::nullopt);
  // An integer may be read as a double. Both sides round to -9007199254740992, so the equality is
  // exact.
  EXPECT_EQ(reloaded.doubleValue("quillmere-library-refresh-hours"), -9007199254740993.0);
  EXPECT_EQ(reloaded.boolValue("absent"), std::nullopt);

  reloaded.remove("volume");
  // A fresh instance reads the folder again, so this shows that the removal reached the disk.
  EXPECT_FALSE(UserDefaults(config).contains("volume"));
  EXPECT_EQ(folder.names(), std::set<std::string>{"config"});
}

TEST(UserDefaults, ABadFileIsSetAsideNotOverwritten) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    std::string original;  // what the set-aside file holds
  };
  const std::vector<Case> cases = {
      {"not JSON", [](auto& file) { writeFileAtomically(file, asBytes("{\"a\": tru")); }, "{\"a\": tru"},
      {"not an object", [](auto& file) { writeFileAtomically(file, asBytes("[1, 2]")); }, "[1, 2]"},
      {"empty", [](auto& file) { writeFileAtomically(file, {}); }, ""},
      {"a folder", [](auto& file) { std::filesystem::create_directory(file); }, "<folder>"},
  };
  for (const auto& c : cases) {
    TemporaryFolder folder;
    c.make(folder / "defaults.json");
    UserDefaults defaults(folder.path());
    EXPECT_FALSE(defaults.contains("a")) << c.name;
    auto aside = defaults.setAsideFile();
    ASSERT_TRUE(aside) << c.name;
    EXPECT_EQ(aside->parent_path(), folder.path());
    EXPECT_EQ(aside->filename().string().rfind("defaults.json.corrupt-", 0), 0u) << aside->string();
    // A folder has no text to read, so a marker takes the place of its contents.
    EXPECT_EQ(std::filesystem::is_directory(*aside) ? "<folder>" : contents(*aside), c.original) << c.name;

    defaults.setBool("fresh", true);
    EXPECT_EQ(UserDefaults(folder.path()).boolValue("fresh"), true) << c.name;
    // The two names are the new defaults.json and the item set aside, which the write must not
    // have replaced.
    EXPECT_EQ(folder.names().size(), 2u) << c.name;
  }
}

TEST(UserDefaults, ABadFileThatCannotBeSetAsideIsLeftAloneAndWritesAreRefused) {
  TemporaryFolder root;
  // A folder so deep that "defaults.json" still fits in a path but its set-aside
  // name does not: the rename fails, as it would on a read-only folder.
  auto folder = root.path();
  while (folder.string().size() < 4060) folder /= std::string(std::min<std::size_t>(200, 4065 - folder.string().size()), 'd');
  // The loop leaves a path of 4060 to 4066 bytes. Adding /defaults.json makes at most 4080, within
  // Linux's limit of 4096 with the closing null, and the folder created there acts as the bad
  // file.
  std::filesystem::create_directories(folder / "defaults.json");

  UserDefaults defaults(folder);
  EXPECT_EQ(defaults.setAsideFile(), std::nullopt);
  EXPECT_THROW(defaults.setBool("a", true), UserDefaultsError);
  EXPECT_FALSE(defaults.contains("a"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "defaults.json"));
}

TEST(UserDefaults, ARefusedValueOrFailedWriteChangesNothing) {
  TemporaryFolder folder;
  UserDefaults defaults(folder.path());
  defaults.setString("name", "kept");
  const auto before = contents(defaults.file());

  // 0xC3 announces a two-byte sequence, but 0x28 is no continuation byte. The key already has a
  // value, so a partly applied change would show.
  EXPECT_THROW(defaults.setString("name", "bad \xC3\x28 text"), UserDefaultsError);
  // JSON has no number for NaN.
  EXPECT_THROW(defaults.setDouble("name", std::numeric_limits<double>::quiet_NaN()), UserDefaultsError);
  EXPECT_EQ(defaults.stringValue("name"), "kept");
  EXPECT_EQ(contents(defaults.file()), before);

  writeFileAtomically(folder / "blocker", asBytes("x"));
  // A regular file stands where the parent folder would be, so config cannot be created. Opening
  // still succeeds, and the first write throws.
  UserDefaults blocked(folder / "blocker" / "config");
  EXPECT_THROW(blocked.setBool("a", true), UserDefaultsError);
  EXPECT_FALSE(blocked.contains("a"));
}

// Forty distinct keys come from four threads sharing one instance; an update lost between them
// would leave a key missing in the reload.
TEST(UserDefaults, ConcurrentSetsAllLand) {
  TemporaryFolder folder;
  UserDefaults defaults(folder.path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) defaults.setInt64(fmt::format("key-{}-{}", t, i), i);
    });
  for (auto& thread : threads) thread.join();
  UserDefaults reloaded(folder.path());
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 10; ++i) EXPECT_EQ(reloaded.int64Value(fmt::format("key-{}-{}", t, i)), i);
}

}  // namespace
}  // namespace quillmere::platform
