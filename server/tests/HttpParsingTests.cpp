// The socket-free pieces: head reading, header values, ranges and the head builder.
#include "server/ByteRange.hpp"
#include "server/CastFailure.hpp"
#include "server/HeaderText.hpp"
#include "server/RequestHead.hpp"
#include "server/ResponseHead.hpp"
#include "server/Route.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillmere::server;

// `decide` takes the header as an optional so that no header and an empty header stay apart: the
// first serves the whole file, the second is refused like other malformed values.
TEST(ByteRange, DecidesEveryFormForAThousandByteFile) {
  struct Case {
    std::optional<std::string_view> value;
    ByteRange::Kind kind;
    std::uint64_t first, last;
  };
  using K = ByteRange::Kind;
  // Both ends are inclusive, so the last byte of 1000 is 999 and an end past it is clamped. A
  // suffix counts back from the end: "bytes=-100" starts at 1000 - 100 = 900, and -5000 starts at
  // 0. The value 18446744073709551615 is the largest unsigned 64-bit number and still parses as an
  // end; one more overflows and is refused.
  const Case cases[] = {
      {std::nullopt, K::whole, 0, 999},
      {"bytes=0-499", K::partial, 0, 499},
      {"bytes=500-", K::partial, 500, 999},
      {"bytes=-100", K::partial, 900, 999},
      {"bytes=-5000", K::partial, 0, 999},
      {"bytes=900-5000", K::partial, 900, 999},
      {"BYTES=0-1", K::partial, 0, 1},
      {"bytes=999-999", K::partial, 999, 999},
      {"bytes=0-18446744073709551615", K::partial, 0, 999},
      {"bytes=1000-", K::unsatisfiable, 0, 0},
      {"bytes=5-2", K::unsatisfiable, 0, 0},
      {"bytes=-0", K::unsatisfiable, 0, 0},
      {"bytes=-", K::unsatisfiable, 0, 0},
      {"bytes=0-1,5-6", K::unsatisfiable, 0, 0},
      {"bytes=abc-", K::unsatisfiable, 0, 0},
      {"items=0-1", K::unsatisfiable, 0, 0},
      {"bytes=0-1-2", K::unsatisfiable, 0, 0},
      {"bytes= 0-1", K::unsatisfiable, 0, 0},
      {"bytes=18446744073709551616-", K::unsatisfiable, 0, 0},
      {"bytes", K::unsatisfiable, 0, 0},
      {"", K::unsatisfiable, 0, 0},
  };
  for (const auto& c : cases) {
    const ByteRange range = ByteRange::decide(c.value, 1000);
    SCOPED_TRACE(std::string(c.value.value_or("(none)")));
    EXPECT_EQ(range.kind, c.kind);
    // The zeros in the unsatisfiable rows are fillers: offsets mean nothing for that kind and are
    // not compared.
    if (c.kind != K::unsatisfiable) {
      EXPECT_EQ(range.first, c.first);
      EXPECT_EQ(range.last, c.last);
    }
  }
}

// With no bytes there is no valid last offset, so even "bytes=0-0" fails, while a request without
// the header still gets the empty file.
TEST(ByteRange, EmptyFileServesNoRangeAtAll) {
  EXPECT_EQ(ByteRange::decide(std::nullopt, 0).kind, ByteRange::Kind::whole);
  for (std::string_view value : {"bytes=0-", "bytes=-1", "bytes=0-0"})
    EXPECT_EQ(ByteRange::decide(value, 0).kind, ByteRange::Kind::unsatisfiable) << value;
}

TEST(RequestHeadBuffer, FindsTheBlankLineAcrossReadsAndRefusesOversizedHeads) {
  RequestHeadBuffer split;
  // The blank line is cut after its third byte, so the search has to cover bytes kept from the
  // earlier read and not just the new chunk.
  EXPECT_EQ(split.append("GET / HTTP/1.1\r\nHost: x\r\n\r"), RequestHeadBuffer::State::needMore);
  EXPECT_EQ(split.append("\nbody bytes"), RequestHeadBuffer::State::complete);
  EXPECT_EQ(split.headText(), "GET / HTTP/1.1\r\nHost: x");

  // The limit is tested before the search, so a complete head inside an
  // oversized buffer is still refused.
  RequestHeadBuffer big;
  // 16380 + 4 + 2 = 16386 bytes, two over the limit of 16384.
  EXPECT_EQ(big.append(std::string(16380, 'a')), RequestHeadBuffer::State::needMore);
  EXPECT_EQ(big.append("\r\n\r\nxx"), RequestHeadBuffer::State::tooLarge);

  // 16380 + 4 = 16384 bytes: the limit itself is still accepted.
  RequestHeadBuffer exact;
  EXPECT_EQ(exact.append(std::string(16380, 'a') + "\r\n\r\n"), RequestHeadBuffer::State::complete);
}

TEST(RequestHead, DecodesBadUtf8AndTrimsOnlySpaceSeparators) {
  RequestHeadBuffer buffer;
  buffer.append("GET /\xff HTTP/1.1\r\n\r\n");
  EXPECT_EQ(buffer.headText(), "GET /\xEF\xBF\xBD HTTP/1.1");
  // A sequence cut off at the end becomes one replacement character, not one for each stray byte.
  EXPECT_EQ(decodeUtf8Lossy("a\xE2\x82"), "a\xEF\xBF\xBD");
  EXPECT_EQ(decodeUtf8Lossy("\xF0\x9F\x8E\xB5"), "\xF0\x9F\x8E\xB5");

  // The literal is split after \xA0 because the hex escape would otherwise swallow the digits of
  // the address. Names match without regard to letter case, the first of the two Host lines wins,
  // and trimming covers the tab, the no-break space (C2 A0) and the ideographic space (E3 80 80).
  const auto head = RequestHead::parse(
      "GET  /x   HTTP/1.1\r\nX-Other: 1\r\nhost:  \t\xC2\xA0" "127.0.0.1:41973\xE3\x80\x80\r\nHOST: second\r\n"
      "Range:bytes=0-1\x0B");
  EXPECT_EQ(head.requestLine, (std::vector<std::string>{"GET", "/x", "HTTP/1.1"}));
  EXPECT_EQ(head.header("host"), "127.0.0.1:41973");
  // A vertical tab is not a space separator, so it stays.
  EXPECT_EQ(head.header("range"), "bytes=0-1\x0B");
  EXPECT_EQ(head.header("missing"), std::nullopt);
  // A space before the colon stays part of the name, so this line does not count as a Host header.
  EXPECT_EQ(RequestHead::parse("GET / HTTP/1.1\r\nHost : 127.0.0.1:41973").header("host"), std::nullopt);
}

TEST(ResponseHead, HasTheFixedLinesInOrderAndDropsSameOriginForCrossOrigin) {
  EXPECT_EQ(responseHead("200 OK", "text/html; charset=utf-8", 12),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 12\r\n"
            "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n"
            "Cross-Origin-Resource-Policy: same-origin\r\n\r\n");
  // The caller's own policy line takes the place of the default one, so the head does not carry
  // two that contradict each other. The length below is the largest unsigned 64-bit value; passing
  // it through a signed type would print -1.
  const std::vector<std::string> cors{"Access-Control-Allow-Origin: *", "Cross-Origin-Resource-Policy: cross-origin"};
  EXPECT_EQ(responseHead("206 Partial Content", "audio/flac", 18446744073709551615ull, cors),
            "HTTP/1.1 206 Partial Content\r\nContent-Type: audio/flac\r\nContent-Length: 18446744073709551615\r\n"
            "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n"
            "Access-Control-Allow-Origin: *\r\nCross-Origin-Resource-Policy: cross-origin\r\n\r\n");
}

TEST(RouteParsing, SpectrumSecondsAndCallbackUrls) {
  EXPECT_EQ(parseSpectrumSeconds("12.5"), 12.5);
  EXPECT_EQ(parseSpectrumSeconds("0"), 0.0);
  EXPECT_EQ(parseSpectrumSeconds("+1e2"), 100.0);
  // Some of these, such as "inf", "0x10" and " 1", are accepted by strtod, so the parser has to be
  // stricter than that. "1e999" overflows a double.
  for (std::string_view bad : {"", "-1", "abc", "inf", "nan", "1e999", " 1", "1 ", "++1", "0x10", "1,5"})
    EXPECT_EQ(parseSpectrumSeconds(bad), std::nullopt) << bad;

  // A percent sign needs two hex digits after it, and a second "#" is refused. The EF BF BD row
  // matters because lossy decoding puts those bytes into a target that held bad UTF-8.
  EXPECT_TRUE(isWellFormedUrl("http://127.0.0.1:41973/spotify/callback?code=a%2Fb&state=y"));
  for (std::string_view bad : {"http://h/a%zz", "http://h/a%2", "http://h/<x>", "http://h/a#b#c",
                               "http://h/\xEF\xBF\xBD", "http://h/a\"b", "http://h/a|b"})
    EXPECT_FALSE(isWellFormedUrl(bad)) << bad;
}

TEST(RouteRequest, SendsTrackQueriesToTheSampleAnswers) {
  const std::string library = "/library-0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string folders = "/folders-7c9e6679-7425-40de-944b-e07fc1f90ae7";
  const RouteTable table{"127.0.0.1:41973", "http://127.0.0.1:41973/", library, folders,
                         [](std::string_view) { return std::optional<std::filesystem::path>("/m/a.mp3"); },
                         [](std::string_view) { return false; }};
  const auto route = [&](const std::string& method, const std::string& target) {
    return routeRequest(RequestHead::parse(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:41973"), table);
  };
  EXPECT_TRUE(std::holds_alternative<GaplessPcmRoute>(route("GET", library + "/track/1?gapless-pcm")));
  EXPECT_TRUE(std::holds_alternative<GaplessPcmRoute>(route("GET", folders + "/track/1?gapless-pcm")));
  const auto spectrum = route("GET", library + "/track/1?spectrum=12.5");
  ASSERT_TRUE(std::holds_alternative<SpectrumRoute>(spectrum));
  EXPECT_EQ(std::get<SpectrumRoute>(spectrum).seconds, 12.5);
  EXPECT_TRUE(std::holds_alternative<SpectrumRoute>(route("GET", folders + "/track/1?spectrum=0")));
  // Outside the track folders a query never asks for samples.
  EXPECT_TRUE(std::holds_alternative<MediaRoute>(route("GET", library + "/art/1?spectrum=1")));
  EXPECT_TRUE(std::holds_alternative<MediaRoute>(route("GET", library + "/other/1?gapless-pcm")));
  EXPECT_TRUE(std::holds_alternative<MediaRoute>(route("HEAD", library + "/track/1?gapless-pcm")));

  const auto window = route("GET", folders + "/track/1?pcm-window=441000,220500");
  ASSERT_TRUE(std::holds_alternative<PcmWindowRoute>(window));
  EXPECT_EQ(std::get<PcmWindowRoute>(window).window, (PcmWindow{441000, 220500}));
  for (std::string bad : {"", "1", ",5", "5,", "5,0", "-1,5", "+1,5", "1,+5", "1, 5", "1,5,6", "0x1,5", "1e3,5",
                          "1000000000000000000,5"}) {
    const auto refused = route("GET", library + "/track/1?pcm-window=" + bad);
    ASSERT_TRUE(std::holds_alternative<ErrorRoute>(refused)) << bad;
    EXPECT_EQ(std::get<ErrorRoute>(refused).status, "400 Bad Request") << bad;
  }
  EXPECT_TRUE(std::holds_alternative<ErrorRoute>(route("HEAD", library + "/track/1?pcm-window=0,1")));
}

TEST(CastFailure, KeepsItsSentenceUnchanged) {
  const std::string sentence = "Quillmere couldn\u2019t open a local audio connection.";
  try {
    throw CastFailure(sentence);
  } catch (const std::exception& error) {
    EXPECT_EQ(error.what(), sentence);
    EXPECT_EQ(dynamic_cast<const CastFailure&>(error).errorDescription(), sentence);
  }
}
