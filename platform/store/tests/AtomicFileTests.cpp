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

// Records each flush with the names the folder holds at that moment; can be
// told to fail the file-system flush.
class RecordingFlush : public FileFlush {
 public:
  struct Event {
    std::string kind;
    std::set<std::string> names;
  };
  void file(int fd, const std::filesystem::path& file) const override {
    FileFlush::file(fd, file);
    events.push_back({"file", namesIn(file.parent_path())});
  }
  void folder(int fd, const std::filesystem::path& folder) const override {
    FileFlush::folder(fd, folder);
    events.push_back({"folder", namesIn(folder)});
  }
  void fileSystem(int fd, const std::filesystem::path& folder) const override {
    if (failFileSystem) throw std::system_error(EIO, std::generic_category(), "cannot sync");
    FileFlush::fileSystem(fd, folder);
    events.push_back({"fileSystem", namesIn(folder)});
  }
  static std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.insert(entry.path().filename().string());
    return names;
  }
  bool failFileSystem = false;
  mutable std::vector<Event> events;
};

std::vector<NamedFile> namedFiles(std::initializer_list<std::pair<const char*, const char*>> files) {
  std::vector<NamedFile> out;
  for (const auto& [name, contents] : files) {
    const auto bytes = asBytes(contents);
    out.push_back({name, Bytes(bytes.begin(), bytes.end())});
  }
  return out;
}

TEST(AtomicFile, BatchFlushesAllDataOnceBeforeAnyNameAndTheFolderOnceAfter) {
  TemporaryFolder folder;
  writeFileAtomically(folder / "b.jpg", asBytes("old"));
  // A folder where one file should go: that file alone is skipped.
  std::filesystem::create_directories(folder / "c.jpg" / "inside");
  RecordingFlush flush;
  const auto files = namedFiles({{"a.jpg", "first"}, {"b.jpg", "second"}, {"c.jpg", "third"}});
  EXPECT_EQ(writeFilesAtomically(folder.path(), files, flush), (std::vector<bool>{true, true, false}));

  ASSERT_EQ(flush.events.size(), 2u);
  EXPECT_EQ(flush.events[0].kind, "fileSystem");
  // At the data flush only temporaries stand beside what was there before.
  for (const auto& name : flush.events[0].names) {
    EXPECT_TRUE(name == "b.jpg" || name == "c.jpg" || name.front() == '.') << name;
  }
  EXPECT_EQ(flush.events[0].names.size(), 5u);
  EXPECT_EQ(flush.events[1].kind, "folder");
  EXPECT_EQ(flush.events[1].names, (std::set<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
  EXPECT_EQ(text(readFileIfPresent(folder / "a.jpg")), "first");
  EXPECT_EQ(text(readFileIfPresent(folder / "b.jpg")), "second");
  EXPECT_EQ(folder.names(), (std::set<std::string>{"a.jpg", "b.jpg", "c.jpg"}));

  // The single write flushes its own file before its name, then the folder.
  RecordingFlush single;
  writeFileAtomically(folder / "d.json", asBytes("x"), single);
  ASSERT_EQ(single.events.size(), 2u);
  EXPECT_EQ(single.events[0].kind, "file");
  EXPECT_FALSE(single.events[0].names.contains("d.json"));
  EXPECT_EQ(single.events[1].kind, "folder");
  EXPECT_TRUE(single.events[1].names.contains("d.json"));
}

TEST(AtomicFile, BatchWhoseDataFlushFailsNamesNothingAndLeavesNoTemporary) {
  TemporaryFolder folder;
  writeFileAtomically(folder / "b.jpg", asBytes("old"));
  RecordingFlush flush;
  flush.failFileSystem = true;
  EXPECT_THROW(writeFilesAtomically(folder.path(), namedFiles({{"a.jpg", "new"}, {"b.jpg", "new"}}), flush),
               std::system_error);
  EXPECT_EQ(folder.names(), std::set<std::string>{"b.jpg"});
  EXPECT_EQ(text(readFileIfPresent(folder / "b.jpg")), "old");
  EXPECT_THROW(writeFilesAtomically(folder / "missing", namedFiles({{"a.jpg", "x"}})), std::system_error);
  EXPECT_TRUE(writeFilesAtomically(folder.path(), {}).empty());
}

}  // namespace
}  // namespace quillmere::platform
