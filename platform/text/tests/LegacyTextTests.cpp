#include <gtest/gtest.h>

#include "platform/text/Graphemes.hpp"
#include "platform/text/LegacyEncodings.hpp"

namespace quillmere::platform {
namespace {

TEST(Windows1252, MapsItsUpperControlsAndRefusesTheUndefinedBytes) {
  EXPECT_EQ(decodeWindows1252("Caf\xe9 \x80 \x93quoted\x94 \x9f"), "Caf\xc3\xa9 \xe2\x82\xac \xe2\x80\x9cquoted\xe2\x80\x9d \xc5\xb8");
  EXPECT_EQ(decodeWindows1252(std::string("a\0b", 3)), std::string("a\0b", 3));
  for (const char* undefined : {"\x81", "\x8d", "\x8f", "\x90", "\x9d"}) {
    EXPECT_FALSE(decodeWindows1252(std::string("ok ") + undefined)) << int(static_cast<unsigned char>(*undefined));
  }
}

TEST(Graphemes, PrefixesCountWholeCharacters) {
  EXPECT_EQ(prefixCharacters("abcdef", 3), "abc");
  EXPECT_EQ(prefixCharacters("ab", 3), "ab");
  EXPECT_EQ(prefixCharacters("abc", 0), "");
  // e + combining acute is one character; so is a flag (two regional indicators).
  EXPECT_EQ(prefixCharacters("e\xcc\x81" "x", 1), "e\xcc\x81");
  EXPECT_EQ(prefixCharacters("\xf0\x9f\x87\xab\xf0\x9f\x87\xb7!", 1), "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7");
  EXPECT_EQ(prefixCharacters("\xff" "a", 1), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace quillmere::platform
