#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace quillmere::library::testing {

// The folder of tagged audio files and pictures that make-tag-fixtures.sh
// makes, generated once per test run and removed when the run ends.
inline const std::filesystem::path& tagFixtures() {
  struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tag-fixtures-" + std::to_string(::getpid()));
    Folder() {
      const auto script = std::filesystem::path(__FILE__).parent_path() / "make-tag-fixtures.sh";
      const auto command = "sh '" + script.string() + "' '" + path.string() + "'";
      if (std::system(command.c_str()) != 0) throw std::runtime_error("could not make the fixtures: " + command);
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder folder;
  return folder.path;
}

}  // namespace quillmere::library::testing
