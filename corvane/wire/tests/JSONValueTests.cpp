/*
 * Covers the JSON layer from text to typed fields: JSONReader parses strictly, JSONWriter produces
 * one canonical text, and JSONValue sits between them with accessors that never convert. Later
 * tests build on that value type, with OpenStringEnum mapping texts to cases and the field helpers
 * deciding whether a bad value throws or reads as nothing. Reader and writer are also run back to
 * back, compared by value because key order in the text may change.
 */
#include "corvane/wire/JSONCoding.hpp"
#include "corvane/wire/JSONReader.hpp"
#include "corvane/wire/JSONValue.hpp"
#include "corvane/wire/JSONWriter.hpp"
#include "corvane/wire/OpenStringEnum.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace corvane {
namespace {

using Object = JSONValue::Object;

TEST(JSONReader, ReadsEveryCaseWithoutConversion) {
  const JSONValue value = JSONReader::read(R"([true, 1, "1", null, {}])");
  EXPECT_EQ(value, JSONValue::array({true, 1, "1", nullptr, Object{}}));
  const auto& array = *value.arrayValue();
  EXPECT_EQ(array[0].kind(), JSONValue::Kind::boolean);
  EXPECT_EQ(array[1].kind(), JSONValue::Kind::number);
  // The number 1 is not taken for true, nor the string "1" for a number.
  EXPECT_FALSE(array[1].boolValue());
  EXPECT_FALSE(array[2].intValue());
  EXPECT_FALSE(array[1].stringValue());
  // The last of two equal keys wins.
  EXPECT_EQ(JSONReader::read(R"({"a":1,"a":2})"), JSONValue::object({{"a", 2}}));
  // 2^64 - 1 is beyond a signed 64-bit integer but still reads, rounded to the nearest double.
  EXPECT_EQ(JSONReader::read("18446744073709551615").doubleValue(), 18446744073709551615.0);
  EXPECT_EQ(JSONReader::read(R"("\u00e9\/")"), JSONValue("é/"));
}

TEST(JSONReader, RefusesWhatIsNotOneJSONValue) {
  // Failures include trailing content after a finished value ("1 2"), a byte that is not UTF-8,
  // and 1e400, which is too large for a double.
  for (const char* text : {"", "[1,]", "{\"a\"}", "tru", "1 2", "\"\xff\"", "1e400", "[1", "{\"a\":1}}", "NaN"}) {
    EXPECT_THROW(JSONReader::read(text), JSONDecodingError) << text;
  }
}

TEST(JSONReader, NestingBeyondTheLimitFailsInsteadOfRecursing) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The limit is inclusive: exactly maximumDepth levels are accepted.
  EXPECT_NO_THROW(JSONReader::read(nested(JSONReader::maximumDepth)));
  EXPECT_THROW(JSONReader::read(nested(JSONReader::maximumDepth + 1)), JSONDecodingError);
  // Far deeper than any stack would hold: refused, not crashed.
  EXPECT_THROW(JSONReader::read(std::string(1'000'000, '[')), JSONDecodingError);
  // Objects count towards the depth as arrays do. The braces balance, so nesting is the sole
  // reason for refusal.
  std::string objects;
  for (int i = 0; i < 200; ++i) objects += "{\"a\":";
  EXPECT_THROW(JSONReader::read(objects + "1" + std::string(200, '}')), JSONDecodingError);
}

TEST(JSONWriter, WritesTheCanonicalForm) {
  const JSONValue value = JSONValue::object({
      {"type", "LOAD"},
      {"requestId", 7},
      {"media", JSONValue::object({{"contentId", "http://h/a b.mp3"}, {"duration", 12.5}, {"b", nullptr}})},
      {"list", JSONValue::array({1, -2, 0.1, 1e21, false, "q\"\\\n\t\x01"})},
      {"Z", -0.0},
      {"big", 9007199254740993.0},
  });
  // Upper case sorts before lower case, so "Z" leads. Negative zero loses its sign, and
  // 9007199254740993 (2^53 + 1) has no double of its own, so the literal is already
  // 9007199254740992 before it is written.
  EXPECT_EQ(JSONWriter::write(value),
            R"({"Z":0,"big":9007199254740992,"list":[1,-2,0.1,1e+21,false,"q\"\\\n\t\u0001"],)"
            R"("media":{"b":null,"contentId":"http://h/a b.mp3","duration":12.5},"requestId":7,"type":"LOAD"})");
  EXPECT_EQ(JSONWriter::write(JSONValue("é/")), "\"é/\"");
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(JSONWriter::write(JSONValue::array({bad})), JSONEncodingError);
  }
  // 0xC3 opens a two-byte sequence that never continues.
  EXPECT_THROW(JSONWriter::write(JSONValue("\xC3")), JSONEncodingError);
}

TEST(JSONWriter, ConnectPayloadComesOutInSortedOrder) {
  const JSONValue connect = JSONValue::object({
      {"type", "CONNECT"},
      {"origin", JSONValue::Object{}},
      {"userAgent", "Corvane/1.0"},
      {"senderInfo", JSONValue::object({{"sdkType", 2},
                                        {"version", "15.605.1.3"},
                                        {"browserVersion", "44.0.2403.30"},
                                        {"platform", 4},
                                        {"connectionType", 1}})},
  });
  // Sorting reaches inside senderInfo as well as the top level.
  EXPECT_EQ(JSONWriter::write(connect),
            R"({"origin":{},"senderInfo":{"browserVersion":"44.0.2403.30","connectionType":1,"platform":4,)"
            R"("sdkType":2,"version":"15.605.1.3"},"type":"CONNECT","userAgent":"Corvane/1.0"})");
  EXPECT_EQ(JSONWriter::write(JSONValue::object({{"requestId", std::uint32_t(7)}, {"b", true}})),
            R"({"b":true,"requestId":7})");
}

TEST(JSONWriter, WrittenTextReadsBackEqual) {
  const JSONValue value = JSONReader::read(
      R"({"status":[{"mediaSessionId":1,"currentTime":12.345678901234,"x":[{},[],"",-1e-7]}],"k":"/\\"})");
  // Compares values, not texts, since the writer reorders keys.
  EXPECT_EQ(JSONReader::read(JSONWriter::write(value)), value);
}

TEST(JSONValue, IntValueOnlyForWholeNumbersInRange) {
  EXPECT_EQ(JSONValue(3).intValue(), 3);
  EXPECT_EQ(JSONValue(3.5).intValue(), std::nullopt);
  EXPECT_EQ(JSONValue(-0.0).intValue(), 0);
  EXPECT_EQ(JSONValue(1e300).intValue(), std::nullopt);
  // 2^63 is one past the largest int64. That maximum rounds up to 2^63 as a double, so a plain
  // "not greater than the maximum" test would let it through.
  EXPECT_EQ(JSONValue(9223372036854775808.0).intValue(), std::nullopt);
  // -2^63 is exactly the smallest int64 and therefore converts.
  EXPECT_EQ(JSONValue(-9223372036854775808.0).intValue(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(JSONValue(std::nan("")).intValue(), std::nullopt);
  EXPECT_EQ(JSONValue("3").intValue(), std::nullopt);
  EXPECT_EQ(JSONValue(3).doubleValue(), 3.0);
  EXPECT_EQ(JSONValue("3").doubleValue(), std::nullopt);
}

TEST(JSONValue, SubscriptOnlyOnObjects) {
  // Looking up a key in anything but an object gives a null pointer, not an exception.
  EXPECT_EQ(JSONValue::array({"type"})["type"], nullptr);
  EXPECT_EQ(JSONValue(Object{})["type"], nullptr);
  ASSERT_NE(JSONValue::object({{"type", "PING"}})["type"], nullptr);
  // The lookup is repeated on a fresh temporary, which lives until the end of the statement; a
  // pointer kept from the line above would dangle.
  EXPECT_EQ(*JSONValue::object({{"type", "PING"}})["type"], JSONValue("PING"));
  EXPECT_EQ(JSONValue::object({{"a", 1}, {"a", 2}}), JSONValue::object({{"a", 2}}));
}

TEST(JSONValue, EqualityAndHashFollowTheValue) {
  const auto a = JSONReader::read(R"({"x":1,"y":[1,2]})");
  const auto b = JSONReader::read(R"({"y":[1,2],"x":1})");
  EXPECT_EQ(a, b);
  // Equal values must hash alike whatever order their keys were read in, or hashed containers
  // would hold duplicates.
  EXPECT_EQ(a.hashValue(), b.hashValue());
  EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
  // The two zeros have different bits, so hashing the raw representation would break this.
  EXPECT_EQ(JSONValue(0.0).hashValue(), JSONValue(-0.0).hashValue());
  const JSONValue nan(std::nan(""));
  // As in IEEE arithmetic, NaN is unequal even to itself.
  EXPECT_FALSE(nan == nan);
  EXPECT_NE(JSONValue(nullptr), JSONValue(false));
  EXPECT_NE(JSONValue::array({1, 2}), JSONValue::array({2, 1}));
  EXPECT_NE(JSONValue(1), JSONValue("1"));
  std::unordered_set<JSONValue> set{a, b, JSONValue(1), JSONValue("1")};
  // a and b collapse into one entry; the number 1 and the string "1" stay apart.
  EXPECT_EQ(set.size(), 3u);
}

// The enumerators index rawValues, so both must keep the same order and length.
struct StateTraits {
  enum Case { idle, playing };
  static constexpr std::array<std::string_view, 2> rawValues{"IDLE", "PLAYING"};
};
using State = OpenStringEnum<StateTraits>;

// With this table, a text that looks like nothing is a known case: the lookup decides, not the
// content of the text.
struct EmptyKnownTraits {
  enum Case { none };
  static constexpr std::array<std::string_view, 1> rawValues{""};
};

TEST(OpenStringEnum, KeepsUnknownTextsAndComparesByRawValue) {
  EXPECT_EQ(State::fromRawValue("PLAYING").knownCase(), State::playing);
  const State lower = State::fromRawValue("playing");
  EXPECT_TRUE(lower.isUnknown());
  // Matching is exact, so a difference in letter case makes the value unknown.
  EXPECT_NE(lower, State::playing);
  // An unknown text is written back just as it arrived.
  EXPECT_EQ(JSONWriter::write(encodeJSON(lower)), "\"playing\"");
  const State byHand = State::unknown("IDLE");
  // byHand carries no known case, yet equals idle because only the raw text is compared; the hash
  // must follow the same rule.
  EXPECT_EQ(byHand, State::idle);
  EXPECT_EQ(byHand.hashValue(), State(State::idle).hashValue());
  EXPECT_EQ(decodeJSON<State>(JSONValue("")), State::unknown(""));
  EXPECT_FALSE(OpenStringEnum<EmptyKnownTraits>::fromRawValue("").isUnknown());
  // Tolerance covers unknown texts, not other JSON kinds: a number still throws.
  EXPECT_THROW(decodeJSON<State>(JSONValue(3)), JSONDecodingError);
  EXPECT_EQ(State::knownCases().size(), 2u);
  EXPECT_EQ(State::knownCases()[1].rawValue(), "PLAYING");
}

TEST(JSONCoding, FieldsFollowTheStrictAndLenientRules) {
  // Copies the object out, because the value returned by read() is gone after this statement.
  const Object object = *JSONReader::read(R"({"s":"x","n":null,"i":2.5,"b":true})").objectValue();
  EXPECT_EQ(optionalField<std::string>(object, "s"), "x");
  // An explicit null and an absent key read alike for an optional field.
  EXPECT_EQ(optionalField<std::string>(object, "n"), std::nullopt);
  EXPECT_EQ(optionalField<std::string>(object, "absent"), std::nullopt);
  // A present value of the wrong shape throws: 2.5 is not a whole number. lenientField turns that
  // same failure into nothing, and read as a double the field is fine.
  EXPECT_THROW(optionalField<std::int64_t>(object, "i"), JSONDecodingError);
  EXPECT_EQ(lenientField<std::int64_t>(object, "i"), std::nullopt);
  EXPECT_EQ(optionalField<double>(object, "i"), 2.5);
  // For a required field, null does not count as a value.
  EXPECT_THROW(requiredField<std::string>(object, "n"), JSONDecodingError);
  EXPECT_THROW(optionalField<std::string>(object, "b"), JSONDecodingError);
  // Non-finite numbers are refused on encoding already, before a writer sees them.
  EXPECT_THROW(encodeJSON(std::nan("")), JSONEncodingError);
}

}  // namespace
}  // namespace corvane
