#pragma once

#include <memory>
#include <span>
#include <vector>

#include "extras/SystemAudioTap.hpp"
#include "platform/audio/SystemAudioCapture.hpp"

namespace quillmere::extras::testing {

// What happened to a fake capture, kept past its end.
struct CaptureLog {
  bool started = false;
  bool released = false;
  platform::SystemAudioCapture::Consumer consumer;

  // Delivers interleaved samples as the capture thread would.
  void deliver(const std::vector<float>& samples, unsigned channels) const {
    const platform::CaptureBuffer buffer{channels, samples.size() * sizeof(float), samples.data()};
    consumer(std::span<const platform::CaptureBuffer>(&buffer, 1));
  }
};

class FakeCapture final : public platform::SystemAudioCapture {
 public:
  FakeCapture(platform::CaptureFormat format, std::shared_ptr<CaptureLog> log)
      : format_(format), log_(std::move(log)) {}
  ~FakeCapture() override { log_->released = true; }
  platform::CaptureFormat format() const override { return format_; }
  void start(Consumer consumer) override {
    log_->started = true;
    log_->consumer = std::move(consumer);
  }

 private:
  platform::CaptureFormat format_;
  std::shared_ptr<CaptureLog> log_;
};

inline platform::CaptureFormat floatStereo(double rate = 48000) {
  platform::CaptureFormat format;
  format.floatSamples = true;
  format.bitsPerChannel = 32;
  format.channels = 2;
  format.sampleRate = rate;
  return format;
}

inline SystemAudioTap::OpenCapture fakeCapture(platform::CaptureFormat format,
                                               std::shared_ptr<CaptureLog> log) {
  return [format, log] { return std::make_unique<FakeCapture>(format, log); };
}

}  // namespace quillmere::extras::testing
