#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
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

TEST(SystemAudioCapture, AServerThatNeverAnswersIsGivenUpAfterTheLimit) {
  testing::NoSoundServer none;
  // A socket that takes connections (the kernel queues them) and says nothing.
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, none.socketPath().c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  CaptureRequest silent = request();
  silent.answerLimit = 300ms;
  EXPECT_EQ(failureOf([&] { openSystemAudioCapture(silent); }), AudioCaptureError::Kind::timedOut);
  close(listener);
}

TEST(SystemAudioCapture, AServerWithoutOutputsHasNoDefaultOneToListenTo) {
  TestSoundServer server(TestSoundServer::Options{.withOutput = false});
  ASSERT_TRUE(server.ready()) << server.log();
  EXPECT_EQ(failureOf([] { openSystemAudioCapture(request()); }), AudioCaptureError::Kind::noDefaultOutput);
  EXPECT_EQ(server.recordingStreams(), 0);
}

}  // namespace
}  // namespace quillmere::platform
