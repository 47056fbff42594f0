#include "app/PageFolder.hpp"

#include <system_error>

namespace quillmere::app {

MissingPageFolder::MissingPageFolder()
    : std::runtime_error("The folder \u201cPlayer\u201d couldn\u2019t be opened because there is no such file.") {}

std::filesystem::path findPageFolder(const std::filesystem::path& executable) {
  const auto folder = executable.parent_path();
  for (const auto& candidate : {folder / ".." / "share" / "quillmere" / "Player", folder / "Player"}) {
    std::error_code error;
    if (std::filesystem::is_directory(candidate, error)) return std::filesystem::weakly_canonical(candidate);
  }
  throw MissingPageFolder();
}

std::vector<std::filesystem::path> iconFolders(const std::filesystem::path& executable) {
  const auto folder = executable.parent_path();
  return {folder / ".." / "share" / "icons", folder / "icons"};
}

}  // namespace quillmere::app
