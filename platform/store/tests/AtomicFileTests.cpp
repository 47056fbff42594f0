#include "platform/store/AtomicFile.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/store/tests/TemporaryFolder.hpp"

namespace quillmere::platform {
namespace {

using testing::TemporaryFolder;

std::string text(const std::optional<Bytes>& bytes) { return bytes ? std::string(asText(*bytes)) : "<missing>"; }

TEST(AtomicFile, WritesAndReplacesWithAPrivateFileAndNoTemporaryLeft) {
  TemporaryFolder folder;
  auto file = folder / "Library.json";
  writeFileAtomically(file, asBytes("first"));
  writeFileAtomically(file, asBytes("second, longer"));
  EXPECT_EQ(text(readFileIfPresent(file)), "second, longer");
  EXPECT_EQ(folder.names(), std::set<std::string>{"Library.json"});
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AtomicFile, FailedReplaceKeepsWhatWasThereAndLeavesNoTemporary) {
  TemporaryFolder folder;
  auto target = folder / "target";
  std::filesystem::create_directory(target);
  writeFileAtomically(target / "inside", asBytes("kept"));

  EXPECT_THROW(writeFileAtomically(target, asBytes("new")), std::system_error);
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_EQ(text(readFileIfPresent(target / "inside")), "kept");
  EXPECT_EQ(folder.names(), std::set<std::string>{"target"});

  EXPECT_THROW(writeFileAtomically(folder / "missing" / "file", asBytes("x")), std::system_error);
}

TEST(AtomicFile, ReadTellsMissingFromUnreadable) {
  TemporaryFolder folder;
  EXPECT_EQ(readFileIfPresent(folder / "absent"), std::nullopt);
  EXPECT_THROW(readFileIfPresent(folder.path()), std::system_error);
  writeFileAtomically(folder / "empty", {});
  EXPECT_EQ(text(readFileIfPresent(folder / "empty")), "");
  Bytes big(200000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  writeFileAtomically(folder / "big", big);
  EXPECT_EQ(readFileIfPresent(folder / "big"), big);
}

TEST(AtomicFile, CreatesPrivateFoldersAndRefusesAFileInTheWay) {
  TemporaryFolder folder;
  auto nested = folder / "a" / "b";
  createPrivateFolders(nested);
  createPrivateFolders(nested);
  struct stat info {};
  ASSERT_EQ(::stat(nested.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  writeFileAtomically(folder / "file", asBytes("x"));
  EXPECT_THROW(createPrivateFolders(folder / "file" / "sub"), std::system_error);
}

TEST(AtomicFile, StaleTemporariesOfOurNamingAloneAreRemoved) {
  TemporaryFolder folder;
  const std::set<std::string> stale = {".Library.json.0123456789ab.tmp", ".defaults.json.ffffffffffff.tmp",
                                       ".x.000000000000.tmp"};
  const std::set<std::string> kept = {
      "Library.json",
      "Library.json.0123456789ab.tmp",   // no leading dot
      ".Library.json.0123456789AB.tmp",  // not our lower-case digits
      ".Library.json.0123456789a.tmp",   // one digit short
      ".Library.json.0123456789abc.tmp",
      "..0123456789ab.tmp",  // no file name
      ".Library.json.0123456789ab.tmp.old",
      ".notes.0123456789ab.txt",
  };
  for (const auto& name : stale) writeFileAtomically(folder / name, asBytes("torn"));
  for (const auto& name : kept) writeFileAtomically(folder / name, asBytes("someone's"));
  // A folder and a link of the same form are not ours to remove, nor what the link points at.
  std::filesystem::create_directory(folder / ".Artwork.abcdefabcdef.tmp");
  std::filesystem::create_symlink("Library.json", folder / ".link.abcdefabcdef.tmp");
  auto expected = kept;
  expected.insert({".Artwork.abcdefabcdef.tmp", ".link.abcdefabcdef.tmp"});

  {
    // A write under way, here or in another process, holds the folder shared:
    // its temporary cannot be told from a stale one, so all stay.
    int writer = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_SH), 0);
    EXPECT_EQ(removeStaleTemporaries(folder.path()), 0u);
    ::close(writer);
    auto all = expected;
    all.insert(stale.begin(), stale.end());
    EXPECT_EQ(folder.names(), all);
  }

  EXPECT_EQ(removeStaleTemporaries(folder.path()), stale.size());
  EXPECT_EQ(folder.names(), expected);
  EXPECT_EQ(text(readFileIfPresent(folder / "Library.json")), "someone's");
  EXPECT_EQ(removeStaleTemporaries(folder / "missing"), 0u);
}

}  // namespace
}  // namespace quillmere::platform
