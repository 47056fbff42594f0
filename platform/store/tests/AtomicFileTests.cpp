/*
 * Exercises the file functions on a real temporary folder: replacing, failing, reading and
 * creating folders. Folder listings after a write show that no temporary file stays behind,
 * whether the write succeeded or not.
 */
#include "platform/store/AtomicFile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/store/tests/TemporaryFolder.hpp"

namespace quillmere::platform {
namespace {

using testing::TemporaryFolder;

// Gives a missing file its own word, so it cannot pass for an empty one.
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
  // The mask removes the file type bits, leaving the permissions alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AtomicFile, FailedReplaceKeepsWhatWasThereAndLeavesNoTemporary) {
  TemporaryFolder folder;
  auto target = folder / "target";
  std::filesystem::create_directory(target);
  writeFileAtomically(target / "inside", asBytes("kept"));

  // A file cannot be renamed onto a folder, so this fails only at the last step, with the
  // temporary file already written, and tests its removal.
  EXPECT_THROW(writeFileAtomically(target, asBytes("new")), std::system_error);
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_EQ(text(readFileIfPresent(target / "inside")), "kept");
  EXPECT_EQ(folder.names(), std::set<std::string>{"target"});

  // Here the parent is absent, so creating the temporary file already fails.
  EXPECT_THROW(writeFileAtomically(folder / "missing" / "file", asBytes("x")), std::system_error);
}

TEST(AtomicFile, ReadTellsMissingFromUnreadable) {
  TemporaryFolder folder;
  EXPECT_EQ(readFileIfPresent(folder / "absent"), std::nullopt);
  EXPECT_THROW(readFileIfPresent(folder.path()), std::system_error);
  writeFileAtomically(folder / "empty", {});
  EXPECT_EQ(text(readFileIfPresent(folder / "empty")), "");
  // 200000 bytes are three blocks of 65536 and 3392 more, so the reader has to join several reads.
  Bytes big(200000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  writeFileAtomically(folder / "big", big);
  EXPECT_EQ(readFileIfPresent(folder / "big"), big);
}

TEST(AtomicFile, CreatesPrivateFoldersAndRefusesAFileInTheWay) {
  TemporaryFolder folder;
  auto nested = folder / "a" / "b";
  createPrivateFolders(nested);
  // The second call finds the folder in place and must succeed without doing anything.
  createPrivateFolders(nested);
  struct stat info {};
  ASSERT_EQ(::stat(nested.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  writeFileAtomically(folder / "file", asBytes("x"));
  // The recursion reaches "file", where mkdir() reports EEXIST and the folder check then refuses
  // it.
  EXPECT_THROW(createPrivateFolders(folder / "file" / "sub"), std::system_error);
}

}  // namespace
}  // namespace quillmere::platform
