#pragma once

#include <filesystem>

namespace quillmere::app {

// The "Player" page folder: <prefix>/share/quillmere/Player beside an installed
// program (<prefix>/bin/quillmere), else the build's Player folder beside the
// binary. Throws std::filesystem::filesystem_error (no such file) when neither exists.
std::filesystem::path findPageFolder(const std::filesystem::path& executable);

// The running program's own file.
std::filesystem::path currentExecutable();

}  // namespace quillmere::app
