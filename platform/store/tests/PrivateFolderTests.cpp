#include "platform/store/PrivateFolder.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/runtime/ApplicationIdentity.hpp"
#include "platform/store/tests/TemporaryFolder.hpp"

namespace quillmere::platform {
namespace {

using testing::TemporaryFolder;

mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PrivateFolder, TheRuntimeFolderOfTheProgramIsMadeOrTakenBackAs0700) {
  TemporaryFolder runtime;
  ScopedVariable variable("XDG_RUNTIME_DIR", runtime.path().c_str());
  const auto expected = std::filesystem::canonical(runtime.path()) / std::string(applicationIdentifier);
  {
    auto folder = PrivateFolder::forTemporaryFiles();
    EXPECT_EQ(folder->path(), expected);
    EXPECT_EQ(modeOf(expected), 0700u);
  }
  EXPECT_TRUE(std::filesystem::is_directory(expected)) << "the runtime folder stays";
  ::chmod(expected.c_str(), 0755);
  EXPECT_EQ(PrivateFolder::forTemporaryFiles()->path(), expected);
  EXPECT_EQ(modeOf(expected), 0700u);
}

TEST(PrivateFolder, WithoutAUsableRuntimeFolderAFreshTemporaryFolderServesAndGoesAway) {
  TemporaryFolder runtime;
  // A link where the program's folder would be is not followed.
  std::filesystem::create_directory(runtime / "elsewhere");
  std::filesystem::create_directory_symlink(runtime / "elsewhere", runtime / std::string(applicationIdentifier));
  for (const char* value : {runtime.path().c_str(), static_cast<const char*>(nullptr), "relative/path"}) {
    ScopedVariable variable("XDG_RUNTIME_DIR", value);
    std::filesystem::path made;
    {
      auto folder = PrivateFolder::forTemporaryFiles();
      made = folder->path();
      EXPECT_NE(made.parent_path(), runtime.path());
      EXPECT_EQ(made.filename().string().rfind(std::string(applicationIdentifier) + "-", 0), 0u) << made;
      EXPECT_EQ(modeOf(made), 0700u);
    }
    EXPECT_FALSE(std::filesystem::exists(made)) << "an empty fallback folder is removed";
  }
  EXPECT_TRUE(std::filesystem::is_empty(runtime / "elsewhere"));
}

TEST(PrivateFolder, FilesAreNewAndPrivateFromTheStart) {
  TemporaryFolder base;
  auto folder = PrivateFolder::at(base.path());
  const mode_t previous = ::umask(0);
  auto fd = folder->createFile("upload.mp3");
  ::umask(previous);
  ASSERT_TRUE(fd.valid());
  EXPECT_EQ(modeOf(folder->path() / "upload.mp3"), 0600u);
  EXPECT_THROW(folder->createFile("upload.mp3"), std::system_error) << "never an existing file";
  std::filesystem::create_symlink(base / "target", base / "link");
  EXPECT_THROW(folder->createFile("link"), std::system_error) << "never through a link";
  EXPECT_FALSE(std::filesystem::exists(base / "target"));
  for (const char* name : {"", "a/b", "..", "."}) EXPECT_THROW(folder->createFile(name), std::system_error) << name;
  PrivateFolder::removeFile(folder->path() / "upload.mp3");
  PrivateFolder::removeFile(folder->path() / "upload.mp3");
  EXPECT_FALSE(std::filesystem::exists(base / "upload.mp3"));
}

}  // namespace
}  // namespace quillmere::platform
