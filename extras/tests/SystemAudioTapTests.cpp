#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "extras/SystemAudioTap.hpp"
#include "platform/audio/AudioCaptureError.hpp"
#include "support/FakeCapture.hpp"
#include "support/TestSoundServer.hpp"
#include "support/Tones.hpp"

namespace quillmere::extras {
namespace {

using namespace std::chrono_literals;
using platform::AudioCaptureError;
using platform::CaptureBuffer;
using platform::CaptureFormat;
using testing::CaptureLog;
using testing::floatStereo;

CaptureFormat changed(const std::function<void(CaptureFormat&)>& change) {
  CaptureFormat format = floatStereo();
  change(format);
  return format;
}

CaptureFormat sixteenBitIntegers() {
  return changed([](CaptureFormat& f) {
    f.floatSamples = false;
    f.bitsPerChannel = 16;
  });
}

TEST(SystemAudioTap, TakesFloat32InOneOrTwoChannelsAtAFiniteRateOfAtLeast8kHz) {
  struct Case {
    const char* what;
    CaptureFormat format;
    bool accepted;
  };
  const Case cases[] = {
      {"float stereo 48 kHz", floatStereo(), true},
      {"float mono", changed([](CaptureFormat& f) { f.channels = 1; }), true},
      {"8 kHz", changed([](CaptureFormat& f) { f.sampleRate = 8000; }), true},
      {"16-bit integers", sixteenBitIntegers(), false},
      {"64-bit floats", changed([](CaptureFormat& f) { f.bitsPerChannel = 64; }), false},
      {"6 channels", changed([](CaptureFormat& f) { f.channels = 6; }), false},
      {"no channels", changed([](CaptureFormat& f) { f.channels = 0; }), false},
      {"4000 Hz", changed([](CaptureFormat& f) { f.sampleRate = 4000; }), false},
      {"no finite rate",
       changed([](CaptureFormat& f) { f.sampleRate = std::numeric_limits<double>::infinity(); }), false},
      {"swapped byte order", changed([](CaptureFormat& f) { f.nativeByteOrder = false; }), false},
      {"not linear PCM", changed([](CaptureFormat& f) { f.linearPCM = false; }), false},
  };
  for (const Case& c : cases) EXPECT_EQ(SystemAudioTap::acceptsFormat(c.format), c.accepted) << c.what;
}

TEST(SystemAudioTap, ARefusedFormatFailsAndReleasesTheCaptureUnstarted) {
  for (const CaptureFormat& format : {sixteenBitIntegers(), changed([](CaptureFormat& f) { f.channels = 6; }),
                                      changed([](CaptureFormat& f) { f.sampleRate = 4000; })}) {
    auto log = std::make_shared<CaptureLog>();
    try {
      SystemAudioTap tap(testing::fakeCapture(format, log));
      ADD_FAILURE() << "the tap took the format";
    } catch (const AudioCaptureError& error) {
      EXPECT_EQ(error.kind(), AudioCaptureError::Kind::unsupportedFormat);
    }
    EXPECT_FALSE(log->started);
    EXPECT_TRUE(log->released);
  }
}

TEST(SystemAudioTap, StartsItsCaptureIntoAnAnalyzerForTheCaptureRate) {
  auto log = std::make_shared<CaptureLog>();
  {
    SystemAudioTap tap(testing::fakeCapture(floatStereo(16000), log));
    ASSERT_TRUE(log->started);
    // 7360 Hz is the top band only at 16 kHz.
    log->deliver(testing::sine(7360, 16000, 2048, 1.0, 2), 2);
    EXPECT_EQ(tap.analyzer().levels()[23], SystemAudioSpectrumAnalyzer::maximumLevel);
  }
  EXPECT_TRUE(log->released);
}

// Sees the appends a block turns into.
struct RecordingAnalyzer {
  struct Append {
    const float* left;
    std::size_t count;
    const float* right;
    std::size_t stride;
    bool operator==(const Append&) const = default;
  };
  void append(const float* left, std::size_t count, const float* right, std::size_t stride) {
    appends.push_back({left, count, right, stride});
  }
  std::vector<Append> appends;
};

TEST(SystemAudioTap, EachBufferLayoutBecomesTheAppendsItHolds) {
  const std::vector<float> a(64), b(64);
  using Append = RecordingAnalyzer::Append;
  struct Case {
    const char* what;
    std::vector<CaptureBuffer> block;
    std::optional<Append> append;
  };
  const Case cases[] = {
      {"no buffers", {}, std::nullopt},
      {"interleaved stereo, 4 bytes", {{2, 4, a.data()}}, std::nullopt},
      {"interleaved stereo, 8 bytes", {{2, 8, a.data()}}, Append{a.data(), 1, a.data() + 1, 2}},
      {"interleaved stereo, 100 bytes", {{2, 100, a.data()}}, Append{a.data(), 12, a.data() + 1, 2}},
      {"mono", {{1, 40, a.data()}}, Append{a.data(), 10, nullptr, 1}},
      {"mono, 3 bytes", {{1, 3, a.data()}}, std::nullopt},
      {"two mono buffers of different sizes",
       {{1, 40, a.data()}, {1, 24, b.data()}},
       Append{a.data(), 6, b.data(), 1}},
      {"two mono buffers, the second empty", {{1, 40, a.data()}, {1, 0, b.data()}}, std::nullopt},
      {"a second buffer without data is mono",
       {{1, 40, a.data()}, {1, 24, nullptr}},
       Append{a.data(), 10, nullptr, 1}},
      {"a second buffer of two channels is mono",
       {{1, 40, a.data()}, {2, 24, b.data()}},
       Append{a.data(), 10, nullptr, 1}},
      {"six interleaved channels", {{6, 240, a.data()}}, std::nullopt},
      {"no data", {{2, 64, nullptr}}, std::nullopt},
  };
  for (const Case& c : cases) {
    RecordingAnalyzer analyzer;
    SystemAudioTap::consume(std::span<const CaptureBuffer>(c.block), analyzer);
    ASSERT_EQ(analyzer.appends.size(), c.append ? 1u : 0u) << c.what;
    if (c.append) {
      EXPECT_EQ(analyzer.appends[0], *c.append) << c.what;
    }
  }
}

// Against a real PulseAudio server, which each of these tests starts.

using ::quillmere::testing::eventually;

std::string text(const SystemAudioSpectrumAnalyzer::Levels& levels) {
  std::string out;
  for (int level : levels) out += std::to_string(level);
  return out;
}

TEST(SystemAudioTap, ATonePlayedOnTheDefaultOutputLightsItsBandAndReleaseLeavesNoRecordingStream) {
  ::quillmere::testing::TestSoundServer server;
  ASSERT_TRUE(server.ready()) << server.log();
  constexpr std::size_t band = 14;
  {
    SystemAudioTap tap(SystemAudioTap::systemCapture());
    EXPECT_EQ(server.recordingStreams(), 1);
    EXPECT_EQ(tap.analyzer().levels(), SystemAudioSpectrumAnalyzer::Levels{});

    ::quillmere::testing::TestTone tone(
        SystemAudioSpectrumAnalyzer::bandCentres(::quillmere::testing::TestSoundServer::rate)[band], 0.5);
    SystemAudioSpectrumAnalyzer::Levels seen{};
    // A loaded machine may let the player run dry for a moment (a click is
    // loud in every band), so the test waits for a clean frame.
    const bool lit = eventually([&] {
      seen = tap.analyzer().levels();
      for (std::size_t k = 0; k < seen.size(); ++k) {
        const bool near = k + 2 >= band && k <= band + 2;
        if (!near && seen[k] != 0) return false;
      }
      return seen[band] == SystemAudioSpectrumAnalyzer::maximumLevel;
    });
    EXPECT_TRUE(lit) << text(seen);
  }
  EXPECT_TRUE(eventually([&] { return server.recordingStreams() == 0; })) << server.recordingStreams();
}

TEST(SystemAudioTap, NoSoundServerIsTheClearFailure) {
  ::quillmere::testing::NoSoundServer none;
  try {
    SystemAudioTap tap(SystemAudioTap::systemCapture());
    ADD_FAILURE() << "a tap without a server";
  } catch (const AudioCaptureError& error) {
    EXPECT_EQ(error.kind(), AudioCaptureError::Kind::noServer) << error.what();
  }
}

}  // namespace
}  // namespace quillmere::extras
