#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

class Window;

// Files for a page's file input: no type filter; an empty list when cancelled.
void chooseFiles(const std::shared_ptr<Window>& parent, bool multiple, const std::string& confirmLabel,
                 std::function<void(std::vector<std::string> paths)> done);

// One folder, starting in `start` when given; nothing when cancelled.
void chooseFolder(const std::shared_ptr<Window>& parent, const std::string& title, const std::string& confirmLabel,
                  std::optional<std::string> start, std::function<void(std::optional<std::string> path)> done);

// The user's music folder, or their home folder where none is configured.
std::string musicFolder();

}  // namespace quillmere::platform
