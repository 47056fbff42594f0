/*
 * Checks the wire form of CastMessage in both directions, then the length-prefixed stream around
 * it. Byte strings are built by hand with bytesOf and operator+, so expected encodings do not
 * depend on the encoder being tested. Many decoding cases append bytes to minimalBody, which
 * leaves one field at issue. decodeFailure and appendFailure turn an exception into its text, so
 * the exact reason can be compared. The FrameDecoder tests rely on state kept between append
 * calls: bytes stay buffered until their frame completes, and a failed frame stays at the front.
 */
#include "corvane/wire/ByteReader.hpp"
#include "corvane/wire/CastError.hpp"
#include "corvane/wire/CastNamespace.hpp"
#include "corvane/wire/FrameCodec.hpp"
#include "corvane/wire/FrameDecoder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace corvane {
namespace {

// Takes ints so that byte literals, characters and computed values mix in one list; each is cut to
// its low eight bits.
Bytes bytesOf(std::initializer_list<int> values) {
  Bytes out;
  for (int value : values) out.push_back(static_cast<std::uint8_t>(value));
  return out;
}

// The left side is taken by value and extended, so chained sums leave named operands untouched.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

CastMessage message(std::string source, std::string destination, std::string space,
                    CastMessage::Payload payload, std::int64_t version = 0) {
  CastMessage m;
  m.protocolVersion = version;
  m.sourceID = std::move(source);
  m.destinationID = std::move(destination);
  m.namespace_ = std::move(space);
  m.payload = std::move(payload);
  return m;
}

// Required fields 1 to 5 with a string payload, for bodies that add to them.
Bytes minimalBody() { return bytesOf({0x08, 0x00, 0x12, 0x00, 0x1A, 0x00, 0x22, 0x00, 0x28, 0x00}); }

// A body that decodes gives "(decoded)", which matches no expected defect, so a missing exception
// shows up as a text mismatch. Exceptions other than CastError pass through and fail the test.
std::string decodeFailure(const Bytes& body) {
  try {
    CastMessage::fromSerialized(body);
  } catch (const CastError& error) {
    EXPECT_EQ(error.kind(), CastError::Kind::malformedMessage);
    return error.text();
  }
  return "(decoded)";
}

TEST(CastMessageEncoding, HeartbeatMessageHasTheGoldenBytes) {
  const std::string payload = R"({"type":"PING"})";
  ASSERT_EQ(payload.size(), 15u);
  const auto m = message("sender-0", "receiver-0", CastNamespace::heartbeat.rawValue(),
                         CastMessage::Payload::string(payload));
  // Each tag byte is the field number times eight plus the wire type: 0x12 is field 2 as a
  // length-delimited value, and 0x22 0x27 is field 4 with 39 bytes of text. Fields appear in
  // ascending order, the payload type (0x28) just before the payload.
  const Bytes expected = bytesOf({0x08, 0x00, 0x12, 0x08}) + textBytes("sender-0") + bytesOf({0x1A, 0x0A}) +
                         textBytes("receiver-0") + bytesOf({0x22, 0x27}) +
                         textBytes("urn:x-cast:com.google.cast.tp.heartbeat") + bytesOf({0x28, 0x00, 0x32, 0x0F}) +
                         textBytes(payload);
  EXPECT_EQ(m.serialized(), expected);
  EXPECT_EQ(m.serialized().size(), 84u);
  // The prefix is the body length as four big-endian bytes and does not count itself: 84 is 0x54.
  EXPECT_EQ(FrameCodec::frame(m), bytesOf({0x00, 0x00, 0x00, 0x54}) + expected);
}

TEST(CastMessageEncoding, EmptyFieldsAndBinaryAndNegativeVersion) {
  EXPECT_EQ(message("", "", "", CastMessage::Payload::binary({})).serialized(),
            bytesOf({0x08, 0x00, 0x12, 0x00, 0x1A, 0x00, 0x22, 0x00, 0x28, 0x01, 0x3A, 0x00}));
  // A negative version is written as 0, so -5 does not survive a round trip.
  EXPECT_EQ(message("", "", "", CastMessage::Payload::string(""), -5).serialized(),
            bytesOf({0x08, 0x00, 0x12, 0x00, 0x1A, 0x00, 0x22, 0x00, 0x28, 0x00, 0x32, 0x00}));
  // Multi-byte varints: 300 is AC 02; a 200-byte text has a two-byte length.
  const auto big = message(std::string(200, 'a'), "", "", CastMessage::Payload::string(""), 300);
  // Varints put the low seven bits first: 200 is 72 + 128, giving 0x48 with the continuation bit
  // set (C8), then 01.
  const Bytes encoded = big.serialized();
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 6), bytesOf({0x08, 0xAC, 0x02, 0x12, 0xC8, 0x01}));
}

TEST(CastMessageEncoding, RoundTripsEveryShape) {
  // INT64_MAX has 63 significant bits and so fills a nine-byte varint.
  const CastMessage messages[] = {
      message("sender-0", "receiver-0", "urn:x", CastMessage::Payload::string(R"({"a":"é/"})")),
      message("a", "b", "c", CastMessage::Payload::binary(bytesOf({0, 1, 2, 255})), 7),
      message("", "", "", CastMessage::Payload::string("")),
      message("", "", "", CastMessage::Payload::binary({}), INT64_MAX),
  };
  for (const auto& m : messages) EXPECT_EQ(CastMessage::fromSerialized(m.serialized()), m);
  // Equal bytes are not enough; the payload kind takes part in the comparison.
  EXPECT_NE(CastMessage::Payload::string("ab"), CastMessage::Payload::binary(textBytes("ab")));
  EXPECT_NE(std::hash<CastMessage>{}(messages[0]), std::hash<CastMessage>{}(messages[1]));
}

TEST(CastMessageDecoding, ToleratesAndResolvesFields) {
  // Unknown field 9 in wire types 0, 1, 2, 5 is skipped.
  for (const Bytes& extra : {bytesOf({0x48, 0x96, 0x01}), bytesOf({0x49, 1, 2, 3, 4, 5, 6, 7, 8}),
                             bytesOf({0x4A, 0x02, 'h', 'i'}), bytesOf({0x4D, 1, 2, 3, 4})}) {
    // Field 9 has tag 0x48 plus the wire type. Each skip must consume exactly its value, or the
    // following bytes would be read as a new tag.
    EXPECT_EQ(CastMessage::fromSerialized(minimalBody() + extra), CastMessage::fromSerialized(minimalBody()));
  }
  // Payload type 1 without field 7 decodes as an empty binary payload; in the same way, type 0
  // without field 6 gives an empty string.
  const auto binaryWithoutBytes =
      CastMessage::fromSerialized(bytesOf({0x08, 0x00, 0x12, 0x00, 0x1A, 0x00, 0x22, 0x00, 0x28, 0x01}));
  EXPECT_EQ(binaryWithoutBytes.payload, CastMessage::Payload::binary({}));
  EXPECT_EQ(CastMessage::fromSerialized(minimalBody()).payload, CastMessage::Payload::string(""));
  // The second occurrence of a field wins; the payload kind ignores the other field.
  const auto twice = CastMessage::fromSerialized(minimalBody() + bytesOf({0x12, 0x01, 'x', 0x12, 0x01, 'y'}) +
                                                 bytesOf({0x3A, 0x01, 0x07}));
  EXPECT_EQ(twice.sourceID, "y");
  // Field 7 is present here, but payload type 0 selects field 6, which is absent.
  EXPECT_EQ(twice.payload, CastMessage::Payload::string(""));
}

TEST(CastMessageDecoding, MalformedBodiesNameTheirDefect) {
  // Nine varint bytes carry 63 bits, leaving room for just one more bit in a tenth byte. If the
  // tenth still asks for continuation, the result depends on what follows: no byte is a
  // truncation, an eleventh byte is an overflow.
  const Bytes nineContinuations = bytesOf({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80});
  // A known field number in the wrong wire type does not fill its field: 0x2A is field 5 as
  // length-delimited and 0x09 is field 1 as fixed 64-bit, and both bodies end up reported as
  // missing a required field. Tags 0x4B, 0x4C, 0x4E and 0x4F are field 9 in wire types that cannot
  // be skipped, so even an unknown field fails there.
  const std::pair<Bytes, std::string> cases[] = {
      {{}, "Missing required CastMessage field"},
      {bytesOf({0x12, 0x00, 0x1A, 0x00, 0x22, 0x00, 0x28, 0x00}), "Missing required CastMessage field"},
      {bytesOf({0x08, 0x00, 0x12, 0x00, 0x1A, 0x00, 0x22, 0x00, 0x2A, 0x01, 0x00}),
       "Missing required CastMessage field"},
      {bytesOf({0x09, 1, 2, 3, 4, 5, 6, 7, 8, 0x12, 0x00, 0x1A, 0x00, 0x22, 0x00, 0x28, 0x00}),
       "Missing required CastMessage field"},
      {minimalBody() + bytesOf({0x4B}), "Unsupported wire type 3"},
      {minimalBody() + bytesOf({0x4C}), "Unsupported wire type 4"},
      {minimalBody() + bytesOf({0x4E}), "Unsupported wire type 6"},
      {minimalBody() + bytesOf({0x4F}), "Unsupported wire type 7"},
      {bytesOf({0x08, 0x00, 0x12, 0x00, 0x1A, 0x00, 0x22, 0x00, 0x28, 0x02}), "Unknown payload type 2"},
      {bytesOf({0x08}), "Truncated varint"},
      {bytesOf({0x08, 0x80}), "Truncated varint"},
      {bytesOf({0x08}) + nineContinuations + bytesOf({0x80}), "Truncated varint"},
      {bytesOf({0x08}) + nineContinuations + bytesOf({0x81, 0x01}), "Varint overflow"},
      {minimalBody() + bytesOf({0x32, 0x05, 'a', 'b', 'c', 'd'}), "Length-delimited field exceeds message bounds"},
      {minimalBody() + bytesOf({0x32, 0x02, 0xC3, 0x28}), "Invalid UTF-8 in string field"},
      {minimalBody() + bytesOf({0x12, 0x01, 0xFF}), "Invalid UTF-8 in string field"},
      {minimalBody() + bytesOf({0x49, 1, 2, 3}), "Truncated fixed field"},
      {minimalBody() + bytesOf({0x4D, 1, 2, 3}), "Truncated fixed field"},
  };
  // Several rows share a text, so the body is printed to tell which one failed.
  for (const auto& [body, text] : cases) EXPECT_EQ(decodeFailure(body), text) << ::testing::PrintToString(body);
  // A zero length is valid also at the very end.
  EXPECT_NO_THROW(CastMessage::fromSerialized(minimalBody() + bytesOf({0x32, 0x00})));
}

TEST(ByteReader, VarintsAtTheSixtyFourBitEdge) {
  const Bytes nine = bytesOf({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80});
  // The tenth byte's lowest bit lands on bit 63.
  EXPECT_EQ(ByteReader(nine + bytesOf({0x01})).readVarint(), std::uint64_t(1) << 63);
  // The other six bits of the tenth byte fall outside 64 bits and are dropped without an error, so
  // 0x7F reads the same as 0x01.
  EXPECT_EQ(ByteReader(nine + bytesOf({0x7F})).readVarint(), std::uint64_t(1) << 63);
  ByteReader reader(bytesOf({0x96, 0x01, 0x05}));
  // 0x96 0x01 is 22 + 128. The 0x05 stays unread, which is why the reader is not at its end.
  EXPECT_EQ(reader.readVarint(), 150u);
  EXPECT_FALSE(reader.isAtEnd());
  EXPECT_THROW(reader.skip(3), CastError);
  try {
    ByteReader(bytesOf({})).skip(4);
  } catch (const CastError& error) {
    EXPECT_EQ(error.text(), "Cannot skip wire type 4");
  }
}

Bytes frameOf(const CastMessage& m) { return FrameCodec::frame(m); }

TEST(FrameDecoder, FramesSplitAtEveryOffsetDecodeOnCompletion) {
  const auto first = message("sender-0", "receiver-0", CastNamespace::receiver.rawValue(),
                             CastMessage::Payload::string(R"({"requestId":1,"type":"GET_STATUS"})"));
  const auto second = message("receiver-0", "sender-0", CastNamespace::media.rawValue(),
                              CastMessage::Payload::binary(bytesOf({1, 2, 3})));
  const Bytes stream = frameOf(first) + frameOf(second);
  // Every stream is fed as three chunks: up to cut, cut to cut2, and the rest. The first cut
  // visits each offset; the second moves in steps of seven to keep the number of pairs down. Equal
  // cuts also produce empty chunks, which must change nothing.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    for (std::size_t cut2 = cut; cut2 <= stream.size(); cut2 += 7) {
      FrameDecoder decoder;
      std::vector<CastMessage> got;
      for (auto [from, to] : {std::pair{std::size_t(0), cut}, {cut, cut2}, {cut2, stream.size()}}) {
        auto part = decoder.append(ByteView(stream.data() + from, to - from));
        // A frame is returned by whichever append completes it, so results are gathered over all
        // three calls.
        got.insert(got.end(), part.begin(), part.end());
      }
      ASSERT_EQ(got, (std::vector{first, second})) << "cuts " << cut << "," << cut2;
      EXPECT_EQ(decoder.bufferedByteCount(), 0u);
    }
  }
}

TEST(FrameDecoder, HoldsPartialFramesAndReportsThem) {
  const auto m = message("a", "b", "c", CastMessage::Payload::string("x"));
  const Bytes frame = frameOf(m);
  FrameDecoder decoder;
  // Three bytes are less than the four-byte header, so the third frame's length is not yet known
  // when the first two are returned.
  const Bytes chunk = frame + frame + Bytes(frame.begin(), frame.begin() + 3);
  EXPECT_EQ(decoder.append(chunk).size(), 2u);
  EXPECT_EQ(decoder.bufferedByteCount(), 3u);
  EXPECT_EQ(decoder.append(ByteView(frame.data() + 3, frame.size() - 3)), std::vector{m});
}

// Takes the decoder by reference so that callers can inspect its buffer after the failure.
std::string appendFailure(FrameDecoder& decoder, const Bytes& bytes) {
  try {
    decoder.append(bytes);
  } catch (const CastError& error) {
    return error.text();
  }
  return "(no failure)";
}

TEST(FrameDecoder, SizeLimitIsDecidedOnTheHeader) {
  FrameDecoder atLimit;
  // 0x00100000 is 1048576, exactly the limit: the header is accepted and waits for its body.
  EXPECT_TRUE(atLimit.append(bytesOf({0x00, 0x10, 0x00, 0x00})).empty());
  EXPECT_EQ(atLimit.bufferedByteCount(), 4u);

  FrameDecoder overLimit;
  // One byte over the limit fails on the header alone, before any of the body arrives.
  EXPECT_EQ(appendFailure(overLimit, bytesOf({0x00, 0x10, 0x00, 0x01})), "Frame length 1048577 exceeds limit");
  // The failed header stays, so the decoder keeps failing the same way.
  EXPECT_EQ(overLimit.bufferedByteCount(), 4u);
  EXPECT_EQ(appendFailure(overLimit, bytesOf({0x01})), "Frame length 1048577 exceeds limit");
  // Bytes given to a failed decoder are still buffered, so the count grows from 4 to 5.
  EXPECT_EQ(overLimit.bufferedByteCount(), 5u);

  // A whole frame of exactly the limit decodes.
  Bytes body = minimalBody() + bytesOf({0x3A});
  // The body so far is 11 bytes, 10 from minimalBody and the field 7 tag; the 3 subtracted is the
  // length varint still to come. That leaves 1048576 - 11 - 3 = 1048562 content bytes.
  const std::size_t fill = FrameCodec::maximumFrameLength - body.size() - 3;
  // Splits 1048562 into groups of seven bits, low group first: F2 FF 3F. Three groups hold up to
  // 2097151, so the 3 bytes reserved above are exact.
  body = body + bytesOf({int(fill & 0x7F) | 0x80, int((fill >> 7) & 0x7F) | 0x80, int(fill >> 14)});
  // Pads the content up to the limit; a body even one byte shorter would break the length just
  // written.
  body.resize(FrameCodec::maximumFrameLength, 0x41);
  FrameDecoder whole;
  const Bytes header = bytesOf({0x00, 0x10, 0x00, 0x00});
  EXPECT_EQ(whole.append(header + body).size(), 1u);
}

TEST(FrameDecoder, FailedFrameKeepsItsBytesAndEarlierFramesAreGone) {
  const auto m = message("a", "b", "c", CastMessage::Payload::string("x"));
  FrameDecoder decoder;
  // A complete header announcing an empty body, which decodes at once and lacks the required
  // fields.
  const Bytes bad = bytesOf({0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(appendFailure(decoder, frameOf(m) + bad + bytesOf({9, 9})), "Missing required CastMessage field");
  // The zero header and the two trailing bytes remain. The good frame ahead of them has left the
  // buffer, yet the call threw, so its message was not returned either.
  EXPECT_EQ(decoder.bufferedByteCount(), 6u);
}

}  // namespace
}  // namespace corvane
