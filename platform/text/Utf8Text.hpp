#pragma once

// Threads: a value; copies share one text and may live on any thread.

#include <memory>
#include <string>

namespace quillmere::platform {

// Text known to be valid UTF-8 without NUL characters, shared rather than
// copied: a large text made on a worker reaches the main thread, and from
// there a web view, without another copy or another check.
class Utf8Text {
 public:
  Utf8Text() = default;
  // Malformed sequences and NUL characters become U+FFFD.
  static Utf8Text from(std::string text);

  // A copy of at most `maxLength` bytes from `at` (one whole character when
  // that is longer), ending where a character ends, so that it is valid UTF-8
  // by itself; empty when `at` is at the end.
  // Pieces cut one after another from 0 make up the whole text.
  Utf8Text piece(std::size_t at, std::size_t maxLength) const;

  const std::string& str() const;
  std::size_t size() const { return str().size(); }
  // Keeps the text alive for as long as the pointer is held.
  std::shared_ptr<const std::string> shared() const { return text_; }

 private:
  explicit Utf8Text(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
  std::shared_ptr<const std::string> text_;
};

}  // namespace quillmere::platform
