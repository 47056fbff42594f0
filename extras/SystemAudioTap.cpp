#include "extras/SystemAudioTap.hpp"

#include <cmath>

#include "platform/audio/AudioCaptureError.hpp"

namespace quillmere::extras {

namespace {

constexpr double lowestRate = 8000;

}  // namespace

bool SystemAudioTap::acceptsFormat(const platform::CaptureFormat& format) {
  return format.linearPCM && format.floatSamples && format.nativeByteOrder && format.bitsPerChannel == 32 &&
         (format.channels == 1 || format.channels == 2) && std::isfinite(format.sampleRate) &&
         format.sampleRate >= lowestRate;
}

SystemAudioTap::SystemAudioTap(const OpenCapture& open, std::shared_ptr<const platform::Clock> clock) {
  capture_ = open();
  if (!capture_) {
    throw platform::AudioCaptureError(platform::AudioCaptureError::Kind::serverFailure,
                                      "No capture was opened.");
  }
  const platform::CaptureFormat format = capture_->format();
  if (!acceptsFormat(format)) {
    throw platform::AudioCaptureError(platform::AudioCaptureError::Kind::unsupportedFormat,
                                      "The system audio format cannot be analysed.");
  }
  analyzer_ = std::make_unique<SystemAudioSpectrumAnalyzer>(format.sampleRate, std::move(clock));
  // The capture thread sees the analyzer only; the tap outlives every call.
  SystemAudioSpectrumAnalyzer* analyzer = analyzer_.get();
  capture_->start([analyzer](std::span<const platform::CaptureBuffer> block) { consume(block, *analyzer); });
}

SystemAudioTap::~SystemAudioTap() = default;

SystemAudioTap::OpenCapture SystemAudioTap::systemCapture() {
  return [] {
    platform::CaptureRequest request;
    request.streamName = streamName;
    request.blockDuration = std::chrono::milliseconds(20);
    return platform::openSystemAudioCapture(request);
  };
}

}  // namespace quillmere::extras
