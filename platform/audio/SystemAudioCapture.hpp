#pragma once

// Threads: open and destroy a capture on any thread but its own capture thread;
// the consumer runs on the capture thread only.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace quillmere::platform {

// The sample format a capture delivers, as the sound server reports it.
struct CaptureFormat {
  bool linearPCM = true;
  bool floatSamples = false;
  bool nativeByteOrder = true;
  unsigned bitsPerChannel = 0;
  unsigned channels = 0;
  double sampleRate = 0;
};

// One buffer of a captured block: `channels` interleaved, `byteSize` bytes.
struct CaptureBuffer {
  unsigned channels = 0;
  std::size_t byteSize = 0;
  const void* data = nullptr;
};

// Everything the computer plays, mixed, as it is played. A capture is opened
// paused: its format is known before any sample arrives, so the reader can be
// made for it before start().
class SystemAudioCapture {
 public:
  // Called on the capture thread for every block; it must not block, allocate
  // or destroy the capture. The buffers are valid during the call only.
  using Consumer = std::function<void(std::span<const CaptureBuffer> block)>;

  virtual ~SystemAudioCapture() = default;
  virtual CaptureFormat format() const = 0;
  // Begins delivering blocks to `consumer`; once only. Throws AudioCaptureError.
  virtual void start(Consumer consumer) = 0;
};

struct CaptureRequest {
  // How the recording stream is named in the sound server's lists.
  std::string streamName;
  // The block length asked of the server.
  std::chrono::milliseconds blockDuration{20};
  // The longest wait for any one answer of the server while opening.
  std::chrono::milliseconds answerLimit{10000};
};

// Opens the default output's monitor through the sound server's PulseAudio
// protocol (PulseAudio itself or PipeWire's pulse server) as 32-bit float
// stereo at the output's own rate. Blocks while it talks to the server: call it
// off the main thread. Never starts a server. Throws AudioCaptureError.
std::unique_ptr<SystemAudioCapture> openSystemAudioCapture(const CaptureRequest& request);

}  // namespace quillmere::platform
