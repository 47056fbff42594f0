#pragma once

#include <memory>
#include <string_view>

namespace quillmere::platform {

// The ordering people expect of names in a file list: by the user's locale,
// blind to letter case and to full- and half-width forms, accents counting,
// and runs of digits compared by value ("2 Intro" before "10 Outro"). Names
// that differ only in case compare equal, so a caller ordering by several
// keys goes on to its next key; the caller breaks the last tie. Safe to use
// from several threads at once.
class LocalizedCollator {
 public:
  // The collation locale of the process environment: LC_ALL, else LC_COLLATE,
  // else LANG; C, POSIX and none at all take the root collation, which is
  // what every language's order starts from.
  LocalizedCollator();
  // An ICU locale id such as "en_US" or "de".
  explicit LocalizedCollator(const char* locale);
  ~LocalizedCollator();
  LocalizedCollator(LocalizedCollator&&) noexcept;
  LocalizedCollator& operator=(LocalizedCollator&&) noexcept;

  // Negative, zero or positive as a sorts before, with or after b.
  int compare(std::string_view a, std::string_view b) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One collator for the environment's locale, made on first use.
int localizedStandardCompare(std::string_view a, std::string_view b);

}  // namespace quillmere::platform
