#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillmere::platform {

class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RegexOptions {
  bool caseInsensitive = false;
};

// A compiled Unicode regular expression (ICU syntax: \d, \p{L}, look-ahead).
// Text is UTF-8; malformed sequences are read as U+FFFD. One pattern may be
// used from several threads at once.
class Regex {
 public:
  // Throws RegexError when the pattern does not compile.
  explicit Regex(std::string_view pattern, RegexOptions options = {});
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // The whole text matches.
  bool matches(std::string_view text) const;

  // A match somewhere in the text: its byte range within `text` when the text
  // is valid UTF-8 (within its lossy decoding otherwise).
  struct Match {
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  std::optional<Match> firstMatch(std::string_view text) const;

  // The text with the first match removed, or the text unchanged.
  std::string removingFirstMatch(std::string_view text) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillmere::platform
