#include <gtest/gtest.h>

#include "platform/runtime/Base64.hpp"
#include "platform/runtime/Pkce.hpp"
#include "platform/runtime/Sha256.hpp"
#include "platform/runtime/Uuid.hpp"

namespace quillmere::platform {
namespace {

TEST(Sha256, KnownVectorsWholeAndInPieces) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // The 56-byte text needs a second block for its padding, since 56 + 1 + 8 = 65 bytes exceed 64.
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256Hex(c.input), c.digest) << c.input.size();
    Sha256 pieces;
    // 7777 is 121 * 64 + 33, so a full piece ends inside a hash block and the rest must carry
    // over. The empty input skips the loop and finishes without any update.
    for (std::size_t at = 0; at < c.input.size(); at += 7777)
      pieces.update(asBytes(std::string_view(c.input).substr(at, 7777)));
    EXPECT_EQ(pieces.finishHex(), c.digest) << c.input.size();
  }
}

TEST(Uuid, RandomHasVersion4AndVariantBitsAndRoundTripsInBothCases) {
  auto uuid = Uuid::random();
  EXPECT_EQ(uuid.bytes[6] >> 4, 4);
  EXPECT_EQ(uuid.bytes[8] >> 6, 2);
  EXPECT_NE(uuid, Uuid::random());

  auto upper = uuid.upperText(), lower = uuid.lowerText();
  EXPECT_EQ(upper.size(), 36u);
  // Index 14 comes after 8 digits, a hyphen, 4 digits and a hyphen, so it shows the high half of
  // byte 6.
  EXPECT_EQ(upper[14], '4');
  EXPECT_EQ(upper.find_first_of("abcdef"), std::string::npos);
  EXPECT_EQ(lower.find_first_of("ABCDEF"), std::string::npos);
  EXPECT_EQ(Uuid::parse(upper), uuid);
  EXPECT_EQ(Uuid::parse(lower), uuid);
  EXPECT_EQ(Uuid::parse("6ba7B810-9dAD-11d1-80b4-00c04fd430c8")->lowerText(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
}

TEST(Uuid, RefusesBadText) {
  // The last five texts have the correct length of 36, so a length check alone would not refuse
  // them.
  for (const char* text : {"", "6ba7b810-9dad-11d1-80b4-00c04fd430c", "6ba7b810-9dad-11d1-80b4-00c04fd430c80",
                           "6ba7b8109dad-11d1-80b4-00c04fd430c8-", "6ba7b810-9dad-11d1-80b4_00c04fd430c8",
                           "6ba7b810-9dad-11d1-80b4-00c04fd430cg", "{ba7b810-9dad-11d1-80b4-00c04fd430c}",
                           "6ba7b810-9dad-11d1-80b4-00c04fd430 8"})
    EXPECT_EQ(Uuid::parse(text), std::nullopt) << text;
}

TEST(Base64, RoundTripsEveryLengthAndTakesOnlyTheCanonicalForm) {
  Bytes bytes;
  for (int length = 0; length < 10; ++length) {
    const std::string text = base64Encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64Decode(text), bytes) << text;
    bytes.push_back(static_cast<std::uint8_t>(0xF0 + length));
  }
  EXPECT_EQ(base64Encode(asBytes("Quillmere")), "UXVpbGxtZXJl");
  EXPECT_EQ(base64Encode(asBytes("ab")), "YWI=");
  EXPECT_EQ(base64Decode("+/+/"), (Bytes{0xFB, 0xFF, 0xBF}));
  for (const char* bad : {"YWI", "YW I=", "YWI=\n", "YW\nI=", "Y===", "YQ=a", "YWI=YWI=", "YWJ=", "YR==", "YW-_",
                          "====", "YQ"}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quillmere::platform

namespace quillmere::platform {
namespace {

TEST(Base64Url, EncodesTheUrlAlphabetWithoutPadding) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"},
                        {"\xfb\xff", "-_8"}, {"\xff\xff\xfe", "___-"}};
  for (const auto& c : cases) EXPECT_EQ(base64UrlEncode(asBytes(c.bytes)), c.text) << c.text;
}

TEST(Base64, EncodesTheStandardAlphabetWithPadding) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                        {"\xfb\xff", "+/8="}, {"client:s\xc3\xa9" "cret", "Y2xpZW50OnPDqWNyZXQ="}};
  for (const auto& c : cases) EXPECT_EQ(base64Encode(asBytes(c.bytes)), c.text) << c.text;
}

TEST(ProofKey, ChallengeIsTheHashOfTheVerifierText) {
  // The example pair of the PKCE standard (RFC 7636, appendix B).
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  Sha256 hash;
  hash.update(asBytes(verifier));
  const auto digest = hash.finish();
  EXPECT_EQ(base64UrlEncode(ByteView(digest.data(), digest.size())), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

  const ProofKey key = makeProofKey(48);
  EXPECT_EQ(key.verifier.size(), 64u);
  EXPECT_EQ(key.challenge.size(), 43u);
  EXPECT_NE(makeProofKey(48).verifier, key.verifier);
  EXPECT_EQ(makeSignInState(32).size(), 43u);
}

}  // namespace
}  // namespace quillmere::platform
