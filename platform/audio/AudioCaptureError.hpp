#pragma once

#include <stdexcept>
#include <string>

namespace quillmere::platform {

// Why capturing the computer's output could not begin. The message is the
// sound server's own wording and is never shown to the user.
class AudioCaptureError : public std::runtime_error {
 public:
  enum class Kind {
    // No sound server answers (none runs, or its socket is not ours to reach).
    noServer,
    // The server runs but has no output to listen to.
    noDefaultOutput,
    // The delivered format is not one the reader can take.
    unsupportedFormat,
    // The server refused or broke off a step; `code` is its error number.
    serverFailure,
    // The server took longer than the limit to answer.
    timedOut,
  };

  AudioCaptureError(Kind kind, const std::string& message, int code = 0)
      : std::runtime_error(message), kind_(kind), code_(code) {}

  Kind kind() const { return kind_; }
  int code() const { return code_; }

 private:
  Kind kind_;
  int code_;
};

}  // namespace quillmere::platform
