/*
 * Admits a folder only when its path is already free of symbolic links, then sorts its direct
 * entries into sub-folders and audio files. Listing starts with that same check, so a link is
 * neither entered nor handed out.
 */
#include "library/bridge/FolderListing.hpp"

#include "library/LibraryError.hpp"
#include "library/MediaTypes.hpp"

namespace quillmere::library {

namespace {

std::string withoutTrailingSlash(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

bool FolderListing::isDirectory(const std::filesystem::path& folder) {
  std::error_code error;
  const auto resolved = std::filesystem::canonical(folder, error);
  // The canonical path has no trailing slash but lexically_normal() keeps one, so "/music/a/" is
  // trimmed to "/music/a" before comparing. A link anywhere in the path makes the two differ, and
  // so does a relative path.
  if (error || resolved.native() != withoutTrailingSlash(folder.lexically_normal().native())) return false;
  return std::filesystem::is_directory(std::filesystem::symlink_status(folder, error)) && !error;
}

FolderListing FolderListing::contentsOf(const std::filesystem::path& folder) {
  if (!isDirectory(folder)) throw LibraryError::noSuchFile();
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) throw LibraryError::fileSystem(error, folder.string());
  FolderListing listing;
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) throw LibraryError::fileSystem(error, folder.string());
    const auto& entry = *entries;
    const auto name = entry.path().filename().native();
    if (name.empty() || name.front() == '.') continue;
    std::error_code looked;
    const auto status = entry.symlink_status(looked);
    if (looked || std::filesystem::is_symlink(status)) continue;
    if (std::filesystem::is_directory(status)) {
      listing.directories.push_back(entry.path());
    } else if (std::filesystem::is_regular_file(status) && libraryContentType(entry.path())) {
      listing.files.push_back(entry.path());
    }
  }
  // A failed increment turns the iterator into the end iterator and stops the loop, so this check
  // tells a broken read from a finished one.
  if (error) throw LibraryError::fileSystem(error, folder.string());
  return listing;
}

}  // namespace quillmere::library
