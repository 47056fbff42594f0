#include "server/tests/support/TestServer.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace quillmere::server {
namespace {

using testing::Reply;
using testing::TemporaryFolder;
using testing::TestServer;

// 120037 / 48000 is about 2.50077 s, not a whole number of milliseconds, so a rounded length shows
// up in the frame count.
constexpr std::int64_t kSineFrames = 120037;
constexpr double kRate = 48000;

// The encoded sines and the odd formats, made once per test process by the
// decoding layer's fixture script.
const std::filesystem::path& fixtures() {
  static TemporaryFolder folder;
  static const bool made = [] {
    const auto script = std::filesystem::path(QUILLMERE_SOURCE_DIR) / "platform/media/tests/decoding/make-fixtures.sh";
    const std::string command = "sh '" + script.string() + "' '" + folder.path().string() + "'";
    return std::system(command.c_str()) == 0;
  }();
  if (!made) throw std::runtime_error("the fixture script failed");
  return folder.path();
}

// The source of every fixture, sample by sample.
float sine(std::int64_t frame, int channel) {
  // Frequency and loudness differ between the channels, so swapped channels would fail the
  // comparison.
  const double t = static_cast<double>(frame) / kRate;
  return static_cast<float>(channel == 0 ? 0.5 * std::sin(2 * std::numbers::pi * 440 * t)
                                         : 0.4 * std::sin(2 * std::numbers::pi * 660 * t));
}

// The bytes are copied instead of being read through a float pointer, which would break the
// aliasing rules. They are taken in the byte order of the host.
std::vector<float> floats(const std::string& body) {
  std::vector<float> values(body.size() / sizeof(float));
  std::memcpy(values.data(), body.data(), values.size() * sizeof(float));
  return values;
}

class SampleStreams : public ::testing::Test {
 protected:
  // Publishes `file` as a library track and answers its path.
  std::string track(const std::filesystem::path& file) {
    const std::string path = test.server().mediaRoot() + "/track/" + std::to_string(++tracks);
    // `setMediaFiles` replaces the whole library map, so earlier tracks are kept in `media` and
    // sent again with the new one.
    media.emplace(path, file);
    test.server().setMediaFiles(media);
    return path;
  }

  TestServer test;
  PlayerServer::MediaMap media;
  int tracks = 0;
};

TEST_F(SampleStreams, gaplessPcmIsTheWholeSourceInterleaved) {
  struct Case {
    const char* file;
    double tolerance;          // root-mean-square against the source
  };
  // Exact lengths: WAV and FLAC (headers), MP3 (LAME header), Vorbis and Opus
  // (granule positions, pre-skip), AAC in MP4 (edit list against the media).
  const Case cases[] = {{"sine.wav", 1e-4},  {"sine.flac", 1e-4}, {"sine.mp3", 0.015},
                        {"sine.ogg", 0.015}, {"sine.opus", 0.015}, {"sine.m4a", 0.015}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Reply reply = test.get(track(fixtures() / c.file) + "?gapless-pcm");
    ASSERT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(reply.header("X-Sample-Rate"), "48000.0");
    EXPECT_EQ(reply.header("X-Audio-Channels"), "2");
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
    EXPECT_EQ(static_cast<std::int64_t>(reply.body.size() / 8), kSineFrames);
    const auto samples = floats(reply.body);
    double sum = 0;
    for (std::int64_t i = 0; i < kSineFrames; ++i)
      for (int channel = 0; channel < 2; ++channel) sum += std::pow(samples[i * 2 + channel] - sine(i, channel), 2);
    EXPECT_LT(std::sqrt(sum / (2.0 * kSineFrames)), c.tolerance);
  }
}

TEST_F(SampleStreams, gaplessPcmRefusesFormatsOutsideItsLimits) {
  struct Case {
    const char* file;
    std::string status;
  };
  const Case cases[] = {
      {"rate-7999.wav", "422 Unprocessable Content"},
      {"rate-8000.wav", "200 OK"},
      {"rate-192001.wav", "422 Unprocessable Content"},
      {"channels-9.wav", "422 Unprocessable Content"},
      {"empty.wav", "422 Unprocessable Content"},
      // 192 MiB of mono samples is the largest body; one frame more is refused.
      {"mono-50331649.wav", "422 Unprocessable Content"},
      {"not-there.wav", "404 Not Found"},
  };
  for (const auto& c : cases) {
    const Reply reply = test.get(track(fixtures() / c.file) + "?gapless-pcm");
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 " + c.status) << c.file;
    if (c.status != "200 OK") {
      EXPECT_EQ(reply.header("Content-Length"), "0") << c.file;
    }
  }

  // The largest allowed body is announced in full; reading its head is enough.
  const int fd = testing::connectTo(test.port());
  const std::string request = testing::requestText(test.port(), "GET", track(fixtures() / "mono-50331648.wav") + "?gapless-pcm");
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Reading one byte at a time stops right after the blank line and leaves the 192 MiB body
  // unread. A closed connection ends the loop too.
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
  ::close(fd);
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 200 OK");
  EXPECT_NE(head.find("\r\nContent-Length: 201326592\r\n"), std::string::npos) << head;
}

TEST_F(SampleStreams, aFileThatStopsDecodingCutsThePcmBodyShort) {
  // Its header promises the whole sine; the frames end after 20000 bytes.
  const Reply reply = test.get(track(fixtures() / "truncated.flac") + "?gapless-pcm");
  ASSERT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
  // 120037 * 8 = 960296 bytes are announced before decoding breaks off. The status has already
  // gone out by then, so the short body is what tells the client.
  EXPECT_EQ(reply.header("Content-Length"), std::to_string(kSineFrames * 8));
  EXPECT_GT(reply.body.size(), 0u);
  EXPECT_LT(reply.body.size(), static_cast<std::size_t>(kSineFrames * 8));
}

// Windows asked one after another give back, byte for byte, the whole stream:
// each continues the decoder where the previous one stopped, so even AAC and
// Opus, which decode differently after a seek, join without a seam.
TEST_F(SampleStreams, pcmWindowsInSequenceAreTheWholeStream) {
  for (const char* name : {"sine.wav", "sine.flac", "sine.mp3", "sine.ogg", "sine.opus", "sine.m4a", "sine-itunes.m4a"}) {
    SCOPED_TRACE(name);
    const std::string path = track(fixtures() / name);
    const Reply whole = test.get(path + "?gapless-pcm");
    ASSERT_EQ(whole.statusLine, "HTTP/1.1 200 OK");
    const std::int64_t frames = static_cast<std::int64_t>(whole.body.size() / 8);
    std::string joined;
    // An odd window size, so no window ends on a codec's frame boundary.
    for (std::int64_t first = 0; first < frames; first += 30011) {
      const Reply window = test.get(path + "?pcm-window=" + std::to_string(first) + ",30011");
      ASSERT_EQ(window.statusLine, "HTTP/1.1 200 OK") << first;
      EXPECT_EQ(window.header("Content-Type"), "application/octet-stream");
      EXPECT_EQ(window.header("X-Sample-Rate"), "48000.0");
      EXPECT_EQ(window.header("X-Audio-Channels"), "2");
      EXPECT_EQ(window.header("X-Audio-Frames"), std::to_string(frames));
      EXPECT_EQ(window.header("Content-Length"), std::to_string(std::min<std::int64_t>(30011, frames - first) * 8));
      joined += window.body;
    }
    EXPECT_TRUE(joined == whole.body) << "the windows differ from the stream";
  }
}

TEST_F(SampleStreams, aPcmWindowStartsAnywhereAndHasNoLengthLimit) {
  // A window far into the track (a seek) is the same frames as the stream's.
  const std::string flac = track(fixtures() / "sine.flac");
  const Reply whole = test.get(flac + "?gapless-pcm");
  const Reply middle = test.get(flac + "?pcm-window=100000,1000000");
  ASSERT_EQ(middle.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(middle.body, whole.body.substr(100000 * 8)) << "the rest of the track, not more";

  // Too long for one stream, not for windows: the last frame is there.
  const std::string longest = track(fixtures() / "mono-50331649.wav");
  EXPECT_EQ(test.get(longest + "?gapless-pcm").statusLine, "HTTP/1.1 422 Unprocessable Content");
  const Reply last = test.get(longest + "?pcm-window=50331648,10");
  ASSERT_EQ(last.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(last.header("X-Audio-Frames"), "50331649");
  EXPECT_EQ(last.body.size(), 4u);
  // However many frames are asked for, a window stays a few megabytes.
  const Reply huge = test.get(longest + "?pcm-window=0,50331649");
  EXPECT_EQ(huge.header("Content-Length"), std::to_string(16 << 20));

  struct Refusal {
    std::string target, status;
  };
  const Refusal refusals[] = {
      {flac + "?pcm-window=" + std::to_string(kSineFrames) + ",1", "416 Range Not Satisfiable"},
      {track(fixtures() / "rate-7999.wav") + "?pcm-window=0,10", "422 Unprocessable Content"},
      {track(fixtures() / "channels-9.wav") + "?pcm-window=0,10", "422 Unprocessable Content"},
      {track(fixtures() / "empty.wav") + "?pcm-window=0,10", "422 Unprocessable Content"},
      {track(test.folder().write("words.mp3", "not audio at all")) + "?pcm-window=0,10", "404 Not Found"},
      {track(fixtures() / "not-there.wav") + "?pcm-window=0,10", "404 Not Found"},
  };
  for (const auto& r : refusals) {
    const Reply reply = test.get(r.target);
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 " + r.status) << r.target;
    EXPECT_EQ(reply.header("Content-Length"), "0") << r.target;
  }
}

// A decoder kept between windows must never serve a file that changed since:
// the next window comes from the new contents.
TEST_F(SampleStreams, aRewrittenFileIsDecodedAfreshByTheNextWindow) {
  const auto file = test.folder().path() / "changing.wav";
  std::filesystem::copy_file(fixtures() / "sine.wav", file);
  const std::string path = track(file);
  const Reply first = test.get(path + "?pcm-window=0,1000");
  ASSERT_EQ(first.statusLine, "HTTP/1.1 200 OK");
  std::filesystem::copy_file(fixtures() / "rate-8000.wav", file, std::filesystem::copy_options::overwrite_existing);
  const Reply next = test.get(path + "?pcm-window=1000,10");
  ASSERT_EQ(next.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(next.header("X-Sample-Rate"), "8000.0");
  EXPECT_EQ(next.header("X-Audio-Channels"), "1");
}

TEST_F(SampleStreams, spectrumIsTwoSecondsOfTheFirstChannel) {
  const std::string flac = track(fixtures() / "sine.flac");
  struct Case {
    std::string seconds;
    std::int64_t start, frames;
    std::string startText;
  };
  // The start is seconds * 48000 cut to a whole frame, so 0.25 gives 12000, and two seconds are
  // 96000 frames. The header names the start of the frame actually used: 96033 / 48000 =
  // 2.0006875, not the 2.0007 asked for.
  const Case cases[] = {
      {"0", 0, 96000, "0.0"},
      {"0.25", 12000, 96000, "0.25"},
      // Near the end: what is left, from the truncated frame index (96033.6).
      {"2.0007", 96033, kSineFrames - 96033, "2.0006875"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    const Reply reply = test.get(flac + "?spectrum=" + c.seconds);
    ASSERT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(reply.header("X-Sample-Rate"), "48000.0");
    const std::string startText = reply.header("X-Spectrum-Start").value_or("");
    EXPECT_EQ(startText, c.startText);
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.frames * 4));
    const auto samples = floats(reply.body);
    ASSERT_EQ(static_cast<std::int64_t>(samples.size()), c.frames);
    double worst = 0;
    // This takes the largest single error and not an average, so one bad sample is enough to fail.
    for (std::int64_t i = 0; i < c.frames; ++i) worst = std::max<double>(worst, std::abs(samples[i] - sine(c.start + i, 0)));
    EXPECT_LT(worst, 1e-4);
  }

  struct Refusal {
    std::string target, status;
  };
  // 2.5008 * 48000 = 120038.4 lies past the end, and the exact length gives frame 120037, one
  // after the last index 120036. A start outside the track is a 416, while a start inside it that
  // cannot be decoded is a 422.
  const Refusal refusals[] = {
      {flac + "?spectrum=2.5008", "416 Range Not Satisfiable"},
      {flac + "?spectrum=2.50077083333333333", "416 Range Not Satisfiable"},  // the exact length, 120037 / 48000
      {flac + "?spectrum=3600", "416 Range Not Satisfiable"},
      // Decodable at first, but nothing can be read two seconds in.
      {track(fixtures() / "truncated.flac") + "?spectrum=2", "422 Unprocessable Content"},
      {track(test.folder().write("words.mp3", "not audio at all")) + "?spectrum=0", "404 Not Found"},
  };
  for (const auto& r : refusals) {
    const Reply reply = test.get(r.target);
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 " + r.status) << r.target;
    EXPECT_EQ(reply.body, "") << r.target;
  }
}

}  // namespace
}  // namespace quillmere::server
