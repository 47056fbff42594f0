#pragma once

#include <filesystem>
#include <vector>

namespace quillmere::platform {

// Adds folders laid out like /usr/share/icons (a "hicolor" theme folder in
// each) to the icon theme of the default display, so the program's own icon
// is found where it was installed or built even when that folder is not one
// the desktop searches. Folders that do not exist are skipped. Call after GTK
// has a display.
void addIconFolders(const std::vector<std::filesystem::path>& folders);

}  // namespace quillmere::platform
