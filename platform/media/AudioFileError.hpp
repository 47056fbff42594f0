#pragma once

#include <stdexcept>
#include <string>

namespace quillmere::platform {

// A file that cannot be opened, decoded or positioned; the message is plain text.
class AudioFileError : public std::runtime_error {
 public:
  explicit AudioFileError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quillmere::platform
