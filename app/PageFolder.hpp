#pragma once

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace quillmere::app {

// The page folder is in neither place the program looks; what() is the
// sentence the start-up alert shows.
class MissingPageFolder : public std::runtime_error {
 public:
  MissingPageFolder();
};

// The "Player" page folder: <prefix>/share/quillmere/Player beside an installed
// program (<prefix>/bin/quillmere), else the build's Player folder beside the
// binary. Throws MissingPageFolder when neither exists.
std::filesystem::path findPageFolder(const std::filesystem::path& executable);

// The icon folders (each holding a "hicolor" theme folder) beside the program:
// <prefix>/share/icons for an installed one, the build's "icons" folder for a
// developer run.
std::vector<std::filesystem::path> iconFolders(const std::filesystem::path& executable);

}  // namespace quillmere::app
