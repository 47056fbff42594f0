// Opening media files without following symbolic links, both ways the server can.
#include "server/MediaFile.hpp"
#include "server/tests/support/TestServer.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quillmere::server;
using quillmere::server::testing::TemporaryFolder;

// Each test below runs once per way of resolving a path, so both ways must give the same answers.
class MediaFileResolution : public ::testing::TestWithParam<MediaFile::Resolution> {};

TEST_P(MediaFileResolution, RefusesEveryPathThatIsNotAPlainRegularFile) {
  TemporaryFolder folder;
  const auto real = folder.write("music/real.mp3", "0123456789");
  std::filesystem::create_symlink(real, folder.path() / "music/link.mp3");
  std::filesystem::create_directory_symlink(folder.path() / "music", folder.path() / "linked");
  std::filesystem::create_directories(folder.path() / "music/folder.mp3");
  // Opening a pipe for reading normally blocks until a writer appears, so it has to be turned down
  // without such an open.
  ASSERT_EQ(::mkfifo((folder.path() / "music/pipe.mp3").c_str(), 0600), 0);

  auto media = MediaFile::inspect(real, GetParam());
  ASSERT_TRUE(media.has_value());
  EXPECT_EQ(media->size(), 10u);
  ASSERT_TRUE(media->openForReading());
  char bytes[4];
  // Reading 4 bytes from offset 6 of the 10 reaches the end exactly: "6789".
  EXPECT_EQ(media->readAt(bytes, sizeof bytes, 6), 4);
  EXPECT_EQ(std::string(bytes, 4), "6789");

  // The list covers a link as the last part, a link as a parent folder, things that are not
  // regular files, and spellings that are not plain absolute paths. Joining with `/` does not
  // normalise, so "..", "." and doubled slashes reach `inspect` as written.
  for (const std::filesystem::path& refused :
       {folder.path() / "music/link.mp3", folder.path() / "linked/real.mp3", folder.path() / "music/folder.mp3",
        folder.path() / "music/pipe.mp3", folder.path() / "music/missing.mp3", folder.path() / "music/../music/real.mp3",
        folder.path() / "music/./real.mp3", folder.path() / "music//real.mp3", folder.path() / "music/real.mp3/",
        std::filesystem::path("music/real.mp3"), std::filesystem::path("/"), std::filesystem::path()})
    EXPECT_FALSE(MediaFile::inspect(refused, GetParam()).has_value()) << refused;
}

TEST_P(MediaFileResolution, ANameSwappedAfterTheCheckIsNotRead) {
  TemporaryFolder folder;
  const auto file = folder.write("a.mp3", "first");
  auto media = MediaFile::inspect(file, GetParam());
  ASSERT_TRUE(media.has_value());
  const auto other = folder.write("b.mp3", "second");
  // The rename puts another file under the checked name, so opening must notice that the name no
  // longer leads to the inspected file.
  std::filesystem::rename(other, file);
  EXPECT_FALSE(media->openForReading());
}

INSTANTIATE_TEST_SUITE_P(BothWays, MediaFileResolution,
                         ::testing::Values(MediaFile::Resolution::kernel, MediaFile::Resolution::perFolder));
