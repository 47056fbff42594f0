#include <gtest/gtest.h>

#include "library/FolderBookmark.hpp"
#include "library/tests/StoreTestSupport.hpp"

namespace quillmere::library {
namespace {

namespace fs = std::filesystem;

TEST(FolderBookmark, FindsTheFolderItselfAfterMovesButNoStranger) {
  testing::TempFolder root("bookmark");
  const auto music = root.path() / "Music";
  fs::create_directories(music / "Album");
  const auto bookmark = FolderBookmark::make(music / "Album");
  ASSERT_TRUE(bookmark);
  EXPECT_EQ(FolderBookmark::resolve(*bookmark), music / "Album");

  // Renamed, then moved one level down beside where it was.
  fs::rename(music / "Album", music / "Album (2019)");
  EXPECT_EQ(FolderBookmark::resolve(*bookmark), music / "Album (2019)");
  fs::create_directories(music / "Sorted");
  fs::rename(music / "Album (2019)", music / "Sorted" / "Album");
  EXPECT_EQ(FolderBookmark::resolve(*bookmark), music / "Sorted" / "Album");

  // Deleted, and a new folder of the old name made: that is another folder.
  fs::remove_all(music / "Sorted" / "Album");
  fs::create_directories(music / "Album");
  EXPECT_NE(FolderBookmark::resolve(*bookmark), std::optional<fs::path>(music / "Album"));

  EXPECT_FALSE(FolderBookmark::resolve(platform::asBytes("not a bookmark at all, just some text")));
  EXPECT_FALSE(FolderBookmark::make(root.path() / "missing"));
}

}  // namespace
}  // namespace quillmere::library
