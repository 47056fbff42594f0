/*
 * Gives each test its own folder on disk, made in the constructor and deleted in the destructor,
 * with helpers to build paths in it and list it.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

namespace quillmere::platform::testing {

// A fresh folder under /tmp, removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-store-XXXXXX").string();
    // mkdtemp() writes the chosen name over the X's, so pattern is the real path only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TemporaryFolder() {
    // Passing an error code keeps remove_all() from throwing out of the destructor when a removal
    // fails.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  std::set<std::string> names() const {
    std::set<std::string> names;
    // Lists direct entries only, but includes names with a leading dot, as the temporary files
    // have.
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.insert(entry.path().filename().string());
    return names;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace quillmere::platform::testing
