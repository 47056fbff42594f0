#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace quillmere::library {

// The library's one error type. The message is the sentence the page shows;
// `code` tells callers (the bridge, tests) what kind of failure it was without
// parsing text.
class LibraryError : public std::runtime_error {
 public:
  enum class Code {
    noSuchFile,        // a folder or file that should be there is not
    noPermission,      // a folder walk could not be started
    fileSystem,        // any other file-system failure, with its system error
    unreadableCatalog, // "Library.json" is in no form we can read
    encoding,          // a value JSON cannot hold
  };

  LibraryError(Code code, std::string message, std::error_code system = {})
      : std::runtime_error(std::move(message)), code_(code), system_(system) {}

  Code code() const { return code_; }
  std::error_code systemError() const { return system_; }

  static LibraryError noSuchFile();
  static LibraryError noPermission();
  // A failure of the operating system on `path`, in words a person can read.
  static LibraryError fileSystem(std::error_code error, const std::string& path);

 private:
  Code code_;
  std::error_code system_;
};

}  // namespace quillmere::library
