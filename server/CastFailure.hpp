#pragma once

#include <exception>
#include <string>
#include <utility>

namespace quillmere::server {

// A failure the user reads as one fixed sentence. The Cast bridge passes the
// sentence to the page unchanged, so it is kept exactly as given.
class CastFailure : public std::exception {
 public:
  explicit CastFailure(std::string sentence) : sentence_(std::move(sentence)) {}

  const std::string& errorDescription() const noexcept { return sentence_; }
  const char* what() const noexcept override { return sentence_.c_str(); }

 private:
  std::string sentence_;
};

}  // namespace quillmere::server
