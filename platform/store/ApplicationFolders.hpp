#pragma once

// Threads: any thread; they read the environment, which nobody changes after start-up.

#include <filesystem>

namespace quillmere::platform {

// $XDG_DATA_HOME/<application identifier>/ (default ~/.local/share/...): the
// library folder and every other file the program keeps for the user.
std::filesystem::path applicationDataFolder();

// $XDG_CONFIG_HOME/<application identifier>/ (default ~/.config/...): defaults.json.
std::filesystem::path applicationConfigFolder();

}  // namespace quillmere::platform
