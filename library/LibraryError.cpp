/*
 * Builds the library's ready-made errors, pairing a sentence for people with a code and a system
 * error for callers.
 */
#include "library/LibraryError.hpp"

#include "platform/text/Utf8.hpp"

namespace quillmere::library {

LibraryError LibraryError::noSuchFile() {
  return {Code::noSuchFile, "The file couldn’t be opened because it doesn’t exist.",
          std::make_error_code(std::errc::no_such_file_or_directory)};
}

LibraryError LibraryError::noPermission() {
  return {Code::noPermission, "The file couldn’t be opened because you don’t have permission to view it.",
          std::make_error_code(std::errc::permission_denied)};
}

LibraryError LibraryError::fileSystem(std::error_code error, const std::string& path) {
  // Comparing with the portable condition also matches the operating system's own not-found code,
  // while the original error is what gets stored. The path is decoded lossily, since file names
  // need not be valid UTF-8.
  if (error == std::errc::no_such_file_or_directory) {
    return {Code::noSuchFile,
            "The file “" + platform::decodeUtf8Lossy(path) + "” couldn’t be opened because it doesn’t exist.", error};
  }
  return {Code::fileSystem,
          "The file “" + platform::decodeUtf8Lossy(path) + "” couldn’t be used: " + error.message() + ".", error};
}

}  // namespace quillmere::library
