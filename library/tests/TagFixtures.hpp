#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quillmere::library::testing {

// The folder of tagged audio files and pictures that make-tag-fixtures.sh
// makes. CTest runs every test case in a process of its own, so the folder is
// made once per version of the script and shared: a temporary folder is filled
// and then renamed into place, and whoever loses the race uses the winner's.
inline const std::filesystem::path& tagFixtures() {
  static const std::filesystem::path folder = [] {
    namespace fs = std::filesystem;
    const auto script = fs::path(QUILLMERE_SOURCE_DIR) / "library/tests/make-tag-fixtures.sh";
    std::ifstream in(script, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    const auto version = std::to_string(std::hash<std::string>{}(text));
    const auto target = fs::temp_directory_path() / ("quillmere-tag-fixtures-" + version);
    if (fs::exists(target)) return target;

    const auto staging = fs::temp_directory_path() / ("quillmere-tag-fixtures-" + version + "-" + std::to_string(::getpid()));
    const auto command = "sh '" + script.string() + "' '" + staging.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("could not make the fixtures: " + command);
    std::error_code error;
    fs::rename(staging, target, error);
    if (error) fs::remove_all(staging, error);
    return target;
  }();
  return folder;
}

}  // namespace quillmere::library::testing
