#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extras/ICYStreamMetadata.hpp"

namespace quillmere::extras {
namespace {

using Bytes = platform::Bytes;

Bytes audio(std::size_t count) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}

// One metadata block as a station sends it: the length byte, then the text
// padded with NULs to a multiple of 16.
Bytes block(const std::string& text) {
  const std::size_t length = (text.size() + 15) / 16;
  Bytes bytes{static_cast<std::uint8_t>(length)};
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.resize(1 + length * 16, 0);
  return bytes;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<std::string> titlesOf(std::int64_t interval, const std::vector<Bytes>& chunks) {
  ICYStreamMetadata parser(interval);
  std::vector<std::string> titles;
  for (const auto& chunk : chunks) parser.consume(chunk, [&](const std::string& title) { titles.push_back(title); });
  return titles;
}

std::optional<std::string> titleOf(const std::string& text) { return ICYStreamMetadata::title(platform::asBytes(text)); }

TEST(ICYStreamMetadata, StreamsGiveTheirTitlesInOrderWhereverTheChunksSplit) {
  struct Case {
    const char* name;
    std::int64_t interval;
    Bytes stream;
    std::vector<std::string> titles;
  };
  std::string longest = "StreamTitle='" + std::string(4000, 'x') + "';";
  const std::vector<Case> cases = {
      {"two blocks", 16,
       join({audio(16), block("StreamTitle='Artist - Song';StreamUrl='http://x/';"), audio(16),
             block("StreamTitle='Next';")}),
       {"Artist - Song", "Next"}},
      {"an empty block (L = 0) yields nothing", 8, join({audio(8), Bytes{0}, audio(8), block("StreamTitle='After';")}),
       {"After"}},
      {"a 4080-byte block (L = 255)", 4, join({audio(4), block(longest), audio(4), Bytes{0}}),
       {std::string(300, 'x')}},
      {"a block without a title yields nothing", 4, join({audio(4), block("StreamUrl='x';"), audio(4)}), {}},
      {"an empty title is a title", 4, join({audio(4), block("StreamTitle='';")}), {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(titlesOf(c.interval, {c.stream}), c.titles);
    // Every split into two chunks, and byte by byte.
    for (std::size_t at = 0; at <= c.stream.size(); ++at) {
      const Bytes first(c.stream.begin(), c.stream.begin() + static_cast<std::ptrdiff_t>(at));
      const Bytes second(c.stream.begin() + static_cast<std::ptrdiff_t>(at), c.stream.end());
      ASSERT_EQ(titlesOf(c.interval, {first, second}), c.titles) << "split at " << at;
    }
    std::vector<Bytes> bytes;
    for (auto byte : c.stream) bytes.push_back({byte});
    EXPECT_EQ(titlesOf(c.interval, bytes), c.titles);
  }
}

TEST(ICYStreamMetadata, OnlyOneBlockIsEverHeld) {
  ICYStreamMetadata parser(1);
  const Bytes stream = join({audio(1), block("StreamTitle='" + std::string(4060, 'y') + "';"), audio(1)});
  for (auto byte : stream) {
    parser.consume(Bytes{byte}, [](const std::string&) {});
    ASSERT_LE(parser.metadata.size(), 4080u);
  }
  EXPECT_TRUE(parser.metadata.empty());
  EXPECT_EQ(parser.audioRemaining, 0);
}

TEST(ICYStreamMetadata, TitlesAreReadFromTheBlockText) {
  struct Case {
    std::string block;
    std::optional<std::string> title;
  };
  const std::vector<Case> cases = {
      {"StreamTitle='Artist - Song';StreamUrl='';", "Artist - Song"},
      {"streamtitle='lower case key';", "lower case key"},
      {"StreamTitle='It';s cut';", "It"},
      {std::string("StreamTitle='Before\0After';", 27), std::nullopt},  // the NUL ends the text before "';"
      {std::string("StreamTitle='Whole';\0junk\xff", 26), "Whole"},
      {"StreamTitle='Caf\xe9 \x93Noir\x94';", "Caf\xc3\xa9 \xe2\x80\x9cNoir\xe2\x80\x9d"},  // Windows-1252
      {"StreamTitle='Caf\xc3\xa9';", "Caf\xc3\xa9"},                                      // UTF-8 stays UTF-8
      {"StreamTitle='\x81 undefined in either';", std::nullopt},
      {"StreamTitle='No closing quote", std::nullopt},
      {"StreamTitle=Unquoted;", std::nullopt},
      {"StreamTitle='  \t padded \n';", "padded"},
      {"StreamTitle='';", ""},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(titleOf(c.block), c.title) << c.block;

  // The cut counts characters, then trims: 299 letters and a space give 299.
  EXPECT_EQ(titleOf("StreamTitle='" + std::string(299, 'a') + " b';"), std::string(299, 'a'));
  std::string accented;
  for (int i = 0; i < 301; ++i) accented += "e\xcc\x81";
  std::string kept;
  for (int i = 0; i < 300; ++i) kept += "e\xcc\x81";
  EXPECT_EQ(titleOf("StreamTitle='" + accented + "';"), kept);
}

TEST(ICYStreamMetadata, TheIntervalHeaderIsADecimalFromOneToOneMebibyte) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"16000", 16000}, {" \t8192 ", 8192}, {"+1", 1}, {"1048576", 1048576}, {"1048577", std::nullopt},
      {"0", std::nullopt}, {"-5", std::nullopt}, {"", std::nullopt}, {"12a", std::nullopt}, {"0x10", std::nullopt},
      {"99999999999999999999999", std::nullopt}, {"+", std::nullopt}, {"8 192", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ICYStreamMetadata::intervalFromHeader(text), value) << text;
}

}  // namespace
}  // namespace quillmere::extras
