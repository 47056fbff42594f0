#include <gtest/gtest.h>

#include "platform/text/Graphemes.hpp"

namespace quillmere::platform {
namespace {

TEST(Graphemes, CountsWhatAPersonSeesAsOneCharacter) {
  struct Case {
    std::string_view text;
    std::size_t count;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"e\u0301te\u0301", 3},                       // combining accents join their letter
      {"\U0001F1E9\U0001F1EA", 1},                  // a flag: two regional indicators
      {"\U0001F469\u200D\U0001F467", 1},            // joined by a zero-width joiner
      {"\r\n", 1},
      {"a\xff" "b", 3},                             // a malformed byte counts as one U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(graphemeCount(c.text), c.count) << c.text;
}

}  // namespace
}  // namespace quillmere::platform
