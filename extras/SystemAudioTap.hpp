#pragma once

// Threads: made and released on any thread but the capture thread (the
// visualizer makes it on a worker and releases it on the main thread; nothing
// on the capture thread holds it). consume() runs on the capture thread and
// touches only the analyzer's try-lock append.

#include <algorithm>
#include <functional>
#include <memory>
#include <span>

#include "extras/SystemAudioSpectrumAnalyzer.hpp"
#include "platform/audio/SystemAudioCapture.hpp"

namespace quillmere::extras {

// What the computer plays, all programs mixed, fed into an analyzer made for
// its rate. Making one starts capturing; releasing it stops capturing and
// undoes everything the capture made. There is no pause: every start of the
// visualizer makes a new tap.
class SystemAudioTap {
 public:
  using OpenCapture = std::function<std::unique_ptr<platform::SystemAudioCapture>()>;
  static constexpr const char* streamName = "Quillmere System Audio";

  // Opens the capture, checks its format, makes the analyzer and starts.
  // Throws platform::AudioCaptureError (unsupportedFormat for a format the
  // analyzer cannot read) after undoing whatever it made.
  explicit SystemAudioTap(const OpenCapture& open, std::shared_ptr<const platform::Clock> clock = {});
  ~SystemAudioTap();
  SystemAudioTap(const SystemAudioTap&) = delete;
  SystemAudioTap& operator=(const SystemAudioTap&) = delete;

  SystemAudioSpectrumAnalyzer& analyzer() const { return *analyzer_; }

  // 32-bit float samples in this machine's byte order, one or two channels,
  // a finite rate of at least 8000 Hz.
  static bool acceptsFormat(const platform::CaptureFormat& format);
  // One captured block into the analyzer: mono, interleaved stereo, or two
  // mono buffers (non-interleaved stereo); any other layout is skipped. (A
  // template only so tests can see the appends it makes.)
  template <typename Analyzer>
  static void consume(std::span<const platform::CaptureBuffer> block, Analyzer& analyzer);
  // The default output's monitor in ~20 ms blocks.
  static OpenCapture systemCapture();

 private:
  // Declared before the capture, so the capture (and its thread) ends first.
  std::unique_ptr<SystemAudioSpectrumAnalyzer> analyzer_;
  std::unique_ptr<platform::SystemAudioCapture> capture_;
};

template <typename Analyzer>
void SystemAudioTap::consume(std::span<const platform::CaptureBuffer> block, Analyzer& analyzer) {
  constexpr std::size_t sampleBytes = sizeof(float);
  if (block.empty()) return;
  const platform::CaptureBuffer& first = block[0];
  if (!first.data || first.byteSize / sampleBytes < first.channels) return;
  const auto* samples = static_cast<const float*>(first.data);
  if (first.channels == 1) {
    if (block.size() > 1 && block[1].channels == 1 && block[1].data) {
      const std::size_t frames = std::min(first.byteSize, block[1].byteSize) / sampleBytes;
      if (frames >= 1) analyzer.append(samples, frames, static_cast<const float*>(block[1].data), 1);
      return;
    }
    if (first.byteSize >= sampleBytes) analyzer.append(samples, first.byteSize / sampleBytes, nullptr, 1);
    return;
  }
  if (first.channels == 2 && first.byteSize >= 2 * sampleBytes) {
    analyzer.append(samples, first.byteSize / (2 * sampleBytes), samples + 1, 2);
  }
}

}  // namespace quillmere::extras
