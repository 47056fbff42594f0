#pragma once

#include <filesystem>
#include <optional>

namespace quillmere::platform {

// The folder holding the frame-facts web process extension: under the install
// prefix beside an installed program (<prefix>/lib/quillmere/web-extensions
// for <prefix>/bin/quillmere), else the build's "web-extensions" folder.
std::optional<std::filesystem::path> webProcessExtensionFolder(const std::filesystem::path& program);

// Has every web process of the program load the extension. WebKit takes the
// folder only before its first web process starts (it is added to the
// process sandbox then), so every view calls this before it is made; later
// calls do nothing. Without the extension, views open no file chooser at all.
void useWebProcessExtension();

}  // namespace quillmere::platform
