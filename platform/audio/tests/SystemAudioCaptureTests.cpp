#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/audio/AudioCaptureError.hpp"
#include "platform/audio/SystemAudioCapture.hpp"
#include "support/TestSoundServer.hpp"

namespace quillmere::platform {
namespace {

using namespace std::chrono_literals;
using testing::TestSoundServer;

using testing::eventually;

CaptureRequest request() {
  CaptureRequest request;
  request.streamName = "Quillmere System Audio";
  return request;
}

AudioCaptureError::Kind failureOf(const std::function<void()>& open) {
  try {
    open();
  } catch (const AudioCaptureError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "opened without a failure";
  return AudioCaptureError::Kind::serverFailure;
}

TEST(SystemAudioCapture, ListensToTheDefaultOutputAsFloatStereoAtItsRateAndLeavesNoStreamBehind) {
  TestSoundServer server;
  ASSERT_TRUE(server.ready()) << server.log();
  std::atomic<int> blocks{0};
  std::atomic<bool> wellFormed{true};
  {
    auto capture = openSystemAudioCapture(request());
    const CaptureFormat format = capture->format();
    EXPECT_TRUE(format.linearPCM);
    EXPECT_TRUE(format.floatSamples);
    EXPECT_TRUE(format.nativeByteOrder);
    EXPECT_EQ(format.bitsPerChannel, 32u);
    EXPECT_EQ(format.channels, 2u);
    EXPECT_EQ(format.sampleRate, TestSoundServer::rate);
    EXPECT_EQ(server.recordingStreams(), 1);

    testing::TestTone tone(440, 0.5);
    capture->start([&](std::span<const CaptureBuffer> block) {
      if (block.size() != 1 || block[0].channels != 2 || block[0].byteSize % 8 != 0 || !block[0].data) {
        wellFormed = false;
      }
      ++blocks;
    });
    ASSERT_TRUE(eventually([&] { return blocks > 10; }));
    EXPECT_TRUE(wellFormed);
  }
  EXPECT_TRUE(eventually([&] { return server.recordingStreams() == 0; })) << server.recordingStreams();
}

TEST(SystemAudioCapture, NoServerIsItsOwnFailure) {
  testing::NoSoundServer none;
  EXPECT_EQ(failureOf([] { openSystemAudioCapture(request()); }), AudioCaptureError::Kind::noServer);
}

TEST(SystemAudioCapture, AServerWithoutOutputsHasNoDefaultOneToListenTo) {
  TestSoundServer server(TestSoundServer::Options{.withOutput = false});
  ASSERT_TRUE(server.ready()) << server.log();
  EXPECT_EQ(failureOf([] { openSystemAudioCapture(request()); }), AudioCaptureError::Kind::noDefaultOutput);
  EXPECT_EQ(server.recordingStreams(), 0);
}

}  // namespace
}  // namespace quillmere::platform
