#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/text/CharacterClasses.hpp"
#include "platform/text/Collation.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/UserRegion.hpp"
#include "platform/text/Utf8.hpp"
#include "platform/text/Utf8Text.hpp"

namespace quillmere::platform {
namespace {

// The encoded surrogate ED A0 80 gives three replacement characters, one for each of its bytes.
// The text with a null byte needs an explicit length, or it would end at "a".
TEST(Utf8, MalformedSequencesBecomeReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"caf\xe9", "caf\xef\xbf\xbd"},               // Latin-1 byte
      {"a\xc3", "a\xef\xbf\xbd"},                   // truncated sequence at the end
      {"\xed\xa0\x80x", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx"},  // encoded surrogate
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeUtf8Lossy(c.bytes), c.text) << c.bytes;
    EXPECT_TRUE(isValidUtf8(decodeUtf8Lossy(c.bytes)));
    // Decoding changes only malformed input, so bytes equal to their decoded text must be valid.
    EXPECT_EQ(isValidUtf8(c.bytes), c.bytes == c.text);
  }
}

TEST(Utf8, SequencesOneAtATime) {
  const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5\xe9\xed\xa0\x80";
  struct Case {
    std::size_t at;
    char32_t codePoint;
    std::size_t length;
  } cases[] = {{0, U'a', 1}, {1, 0xE9, 2}, {3, 0x20AC, 3}, {6, 0x1F3B5, 4}, {10, 0, 0}, {11, 0, 0}};
  for (const auto& c : cases) {
    const auto sequence = utf8SequenceAt(text, c.at);
    EXPECT_EQ(sequence.length, c.length) << c.at;
    if (c.length) EXPECT_EQ(sequence.codePoint, c.codePoint) << c.at;
  }
  // A sequence cut short by the end of the text.
  EXPECT_EQ(utf8SequenceAt("\xe2\x82", 0).length, 0u);
}

TEST(Utf8, SharedTextIsValidWithoutNulAndNeverCopied) {
  EXPECT_EQ(Utf8Text::from("caf\xc3\xa9").str(), "caf\xc3\xa9");
  EXPECT_EQ(Utf8Text::from("caf\xe9").str(), "caf\xef\xbf\xbd");
  EXPECT_EQ(Utf8Text::from(std::string("a\0b", 3)).str(),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(Utf8Text().str(), "");
  const auto text = Utf8Text::from("shared");
  const auto copy = text;
  EXPECT_EQ(&copy.str(), &text.str());

  // Pieces end where characters end and make up the whole.
  const auto music = Utf8Text::from("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5z");
  for (std::size_t size : {1u, 2u, 3u, 5u, 100u}) {
    std::string whole;
    for (std::size_t at = 0; at < music.size();) {
      const auto piece = music.piece(at, size);
      ASSERT_GT(piece.size(), 0u);
      EXPECT_TRUE(isValidUtf8(piece.str())) << size << " at " << at;
      whole += piece.str();
      at += piece.size();
    }
    EXPECT_EQ(whole, music.str()) << size;
  }
  EXPECT_EQ(music.piece(music.size(), 4).size(), 0u);
}

// Ø has no canonical decomposition, so it only changes case, whereas é loses its accent. The split
// literal before "e" keeps that letter out of the hex escape.
TEST(Folding, CaseDiacriticsAndWidth) {
  const FoldOptions all{true, true, true};
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Beyonc\xc3\xa9", "beyonce"},
      {"BEYONCE", "beyonce"},
      {"Beyonce\xcc\x81", "beyonce"},                // decomposed accent
      {"\xef\xbc\xa1\xef\xbc\xa2\xef\xbc\xa3", "abc"},  // full-width ABC
      {"\xef\xbd\xb1", "\xe3\x82\xa2"},             // half-width katakana A
      {"Stra\xc3\x9f" "e", "strasse"},
      {"\xc3\x98resund", "\xc3\xb8resund"},         // a letter of its own, not a diacritic
      {"\xe2\x80\x99", "\xe2\x80\x99"},
  };
  for (const auto& c : cases) EXPECT_EQ(fold(c.in, all), c.out) << c.in;
  EXPECT_EQ(fold("Caf\xc3\xa9", {.caseInsensitive = true}), "caf\xc3\xa9");
  EXPECT_EQ(fold("Caf\xc3\xa9", {.diacriticInsensitive = true}), "Cafe");
}

TEST(Folding, CasingIsLocaleIndependent) {
  EXPECT_EQ(lowercased("TITLE \xc3\x89T\xc3\x89"), "title \xc3\xa9t\xc3\xa9");
  EXPECT_EQ(lowercased("I"), "i");
  EXPECT_EQ(uppercased("album artist"), "ALBUM ARTIST");
  // Full casing may lengthen a word: ß becomes SS.
  EXPECT_EQ(uppercased("stra\xc3\x9f" "e"), "STRASSE");
}

TEST(Folding, CaseInsensitiveAndCanonicalEquality) {
  EXPECT_TRUE(equalIgnoringCase("NINA", "nina"));
  EXPECT_TRUE(equalIgnoringCase("Caf\xc3\xa9", "CAFE\xcc\x81"));
  EXPECT_FALSE(equalIgnoringCase("Cafe", "Caf\xc3\xa9"));
  EXPECT_FALSE(equalIgnoringCase("Nina", "Nina "));
  EXPECT_TRUE(canonicallyEqual("caf\xc3\xa9", "cafe\xcc\x81"));
  EXPECT_FALSE(canonicallyEqual("Nina", "nina"));
  EXPECT_LT(compareCanonical("B", "a"), 0);
  EXPECT_GT(compareCanonical("b", "B"), 0);
}

TEST(CharacterClasses, TrimsSeparatorsControlsAndFormatCharacters) {
  EXPECT_EQ(trimWhitespaceAndControls("\xef\xbb\xbf  Rain \t\n"), "Rain");
  // The length of 5 makes the null byte part of the text.
  EXPECT_EQ(trimWhitespaceAndControls(std::string("Rain\0", 5)), "Rain");
  EXPECT_EQ(trimWhitespaceAndControls("\xc2\x85\xe2\x80\xa8 Rain\xc2\xa0"), "Rain");
  EXPECT_EQ(trimWhitespaceAndControls(" A  B "), "A  B");
  EXPECT_EQ(trimWhitespaceAndControls(" \t "), "");
  // U+0001 is a control outside this function's set, so it stays and shields the space after it.
  EXPECT_EQ(trimWhitespaceAndNewlines("\x01 Rain \n"), "\x01 Rain");
}

TEST(CharacterClasses, LettersAndWords) {
  EXPECT_TRUE(containsLetter("1999 a"));
  EXPECT_TRUE(containsLetter("\xe6\x97\xa5"));
  EXPECT_FALSE(containsLetter("1999 - 2000!"));
  using Words = std::vector<std::string>;
  EXPECT_EQ(alphanumericWords("AC/DC"), (Words{"AC", "DC"}));
  EXPECT_EQ(alphanumericWords("  AC - DC  "), (Words{"AC", "DC"}));
  EXPECT_EQ(alphanumericWords("e\xcc\x81t\xc3\xa9 2"), (Words{"e\xcc\x81t\xc3\xa9", "2"}));
  EXPECT_EQ(alphanumericWords("!!!"), Words{});
}

TEST(Collation, CaseAndWidthAreIgnoredAccentsAndNumbersCount) {
  const LocalizedCollator collator("en_US");
  EXPECT_LT(collator.compare("2 Intro.mp3", "10 Outro.mp3"), 0);
  EXPECT_LT(collator.compare("Track 9", "Track 10"), 0);
  EXPECT_LT(collator.compare("apple", "Banana"), 0);
  EXPECT_LT(collator.compare("Caf\xc3\xa9", "Cafes"), 0);
  EXPECT_NE(collator.compare("resume", "r\xc3\xa9sum\xc3\xa9"), 0);
  // Equal texts for an ordering by several keys: the next key decides.
  EXPECT_EQ(collator.compare("Nina", "Nina"), 0);
  EXPECT_EQ(collator.compare("nina", "Nina"), 0);
  EXPECT_EQ(collator.compare("NINA", "Nina"), 0);
  EXPECT_EQ(collator.compare("\xef\xbc\xae\xef\xbd\x89\xef\xbd\x8e\xef\xbd\x81", "Nina"), 0);  // full width
  EXPECT_LT(localizedStandardCompare("2", "10"), 0);
}

// Sets the three collation variables for one collator and puts them back.
LocalizedCollator collatorFor(const char* all, const char* collate, const char* lang) {
  const char* names[] = {"LC_ALL", "LC_COLLATE", "LANG"};
  const char* values[] = {all, collate, lang};
  std::optional<std::string> saved[3];
  for (int i = 0; i < 3; ++i) {
    if (const char* value = std::getenv(names[i])) saved[i] = value;
    if (values[i]) {
      ::setenv(names[i], values[i], 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
  LocalizedCollator collator;
  for (int i = 0; i < 3; ++i) {
    if (saved[i]) {
      ::setenv(names[i], saved[i]->c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
  return collator;
}

TEST(Collation, FollowsTheEnvironmentsCollationLocale) {
  const LocalizedCollator swedish = collatorFor("sv_SE.UTF-8", nullptr, nullptr);
  const LocalizedCollator german = collatorFor("de_DE.UTF-8", nullptr, nullptr);
  // Swedish sorts o with diaeresis as a letter after z; German as a kind of o.
  EXPECT_GT(swedish.compare("\xc3\xb6l", "zebra"), 0);
  EXPECT_LT(german.compare("\xc3\xb6l", "zebra"), 0);
}

TEST(UserRegion, TheFormatsLocaleNamesTheCountry) {
  struct Case {
    const char* all;
    const char* monetary;
    const char* lang;
    std::optional<std::string> region;
  };
  const Case cases[] = {
      {nullptr, nullptr, "en_GB.UTF-8", "GB"},
      {nullptr, "de_AT.UTF-8", "en_US.UTF-8", "AT"},
      {"fr_CA.UTF-8", "de_AT.UTF-8", "en_US.UTF-8", "CA"},
      {nullptr, nullptr, "de", std::nullopt},
      {nullptr, nullptr, "C.UTF-8", std::nullopt},
      {nullptr, "POSIX", "en_GB.UTF-8", std::nullopt},
      {nullptr, nullptr, "sr_RS@latin", "RS"},
  };
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* name : {"LC_ALL", "LC_MONETARY", "LANG"}) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  auto set = [](const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  };
  for (const auto& c : cases) {
    set("LC_ALL", c.all);
    set("LC_MONETARY", c.monetary);
    set("LANG", c.lang);
    EXPECT_EQ(userRegionCode(), c.region) << (c.all ? c.all : "-") << " " << (c.monetary ? c.monetary : "-") << " "
                                          << c.lang;
  }
  for (const auto& [name, value] : saved) set(name, value ? value->c_str() : nullptr);
}

TEST(Collation, PlainCAndPosixLocalesStillIgnoreCase) {
  struct Case {
    const char* all;
    const char* collate;
    const char* lang;
  } cases[] = {{"C", nullptr, nullptr},       {"POSIX", nullptr, nullptr}, {"C.UTF-8", nullptr, nullptr},
               {nullptr, "C.UTF-8", "de_DE"}, {nullptr, nullptr, "C"},     {nullptr, nullptr, nullptr}};
  for (const auto& c : cases) {
    const LocalizedCollator collator = collatorFor(c.all, c.collate, c.lang);
    const std::string name = std::string(c.all ? c.all : "-") + "/" + (c.collate ? c.collate : "-") + "/" +
                             (c.lang ? c.lang : "-");
    EXPECT_LT(collator.compare("blue album", "Live"), 0) << name;
    EXPECT_LT(collator.compare("mix.tar.ogg", "Track.wav"), 0) << name;
    EXPECT_EQ(collator.compare("nina", "NINA"), 0) << name;
    EXPECT_LT(collator.compare("Track 9", "track 10"), 0) << name;
  }
}

TEST(Collation, SharedCollatorFromManyThreads) {
  std::vector<std::thread> threads;
  // Each thread counts in its own slot, so no two threads write the same element.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) wrong[t] += localizedStandardCompare("a 2", "a 10") >= 0;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::count(wrong.begin(), wrong.end(), 0), 4);
}

TEST(Regex, WholeMatchesPrefixesAndOffsets) {
  const Regex disc("^(cd|disc|disk)[ ._-]*\\d+$", {.caseInsensitive = true});
  for (const char* yes : {"CD1", "cd 2", "Disc-03", "DISK_4", "disc.5"}) EXPECT_TRUE(disc.matches(yes)) << yes;
  for (const char* no : {"Disc One", "CD1 Bonus", "Bonus CD", " CD1"}) EXPECT_FALSE(disc.matches(no)) << no;

  // The look-ahead wants a letter after the separator without consuming it, so "01. 2nd Song"
  // keeps its number.
  const Regex number("^\\d{1,3}(?:\\.\\s*|\\s+-\\s+)(?=\\p{L})");
  EXPECT_EQ(number.removingFirstMatch("01. Song"), "Song");
  EXPECT_EQ(number.removingFirstMatch("123 - \xc3\x89t\xc3\xa9"), "\xc3\x89t\xc3\xa9");
  EXPECT_EQ(number.removingFirstMatch("01. 2nd Song"), "01. 2nd Song");

  const Regex word("t\\p{L}");
  const auto match = word.firstMatch("\xc3\xa9t\xc3\xa9!");
  ASSERT_TRUE(match);
  // The leading é takes two bytes, so t starts at 2; t and the second é add three more, which puts
  // the end at 5.
  EXPECT_EQ(match->begin, 2u);
  EXPECT_EQ(match->end, 5u);
  EXPECT_FALSE(word.firstMatch("xyz"));
  EXPECT_THROW(Regex("(unclosed"), RegexError);
}

}  // namespace
}  // namespace quillmere::platform
