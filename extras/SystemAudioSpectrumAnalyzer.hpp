#pragma once

// Threads: append() runs on the capture thread and only ever tries the lock;
// levels() runs on one reading thread (the main thread) and holds the lock
// just while it copies the rings. The window and coefficients are written once,
// at construction.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/runtime/Clock.hpp"

namespace quillmere::extras {

// The computer's output as 24 coarse band levels (0...6) for the page's
// display: 24 Goertzel filters over the newest 2048 frames of each channel,
// Hann-windowed, read twenty times a second.
class SystemAudioSpectrumAnalyzer {
 public:
  static constexpr std::size_t blockLength = 2048;
  static constexpr std::size_t bandCount = 24;
  static constexpr double lowestBand = 55;
  // The top band sits at this frequency or at 0.46 of the rate, whichever is lower.
  static constexpr double highestBand = 10000;
  static constexpr double highestBandShareOfRate = 0.46;
  // Appends that stop for longer than this read as silence.
  static constexpr std::chrono::nanoseconds silenceTimeout{249999999};
  static constexpr int maximumLevel = 6;
  using Levels = std::array<int, bandCount>;
  using BandPowers = std::array<double, bandCount>;

  // `clock` stands in for the boot clock in tests; it is read on the capture thread.
  explicit SystemAudioSpectrumAnalyzer(double sampleRate, std::shared_ptr<const platform::Clock> clock = {});
  SystemAudioSpectrumAnalyzer(const SystemAudioSpectrumAnalyzer&) = delete;
  SystemAudioSpectrumAnalyzer& operator=(const SystemAudioSpectrumAnalyzer&) = delete;

  // The newest `count` frames, `stride` samples apart; `right` absent for a
  // mono source. Drops the block when the reader holds the lock. Never waits,
  // never allocates.
  void append(const float* left, std::size_t count, const float* right, std::size_t stride);
  // Lowest band first; all zeros before the first append and when appends stopped.
  Levels levels() const;

  static std::array<double, bandCount> bandCentres(double sampleRate);
  // A band's level from its Goertzel power over one block.
  static int levelOf(double power);

 private:
  std::uint64_t nowNanoseconds() const;

  mutable std::mutex lock_;
  std::array<float, blockLength> leftRing_{};
  std::array<float, blockLength> rightRing_{};
  std::array<double, blockLength> weights_{};
  std::array<double, bandCount> coefficients_{};
  // The next frame to write in both rings, which is also the oldest one.
  std::size_t position_ = 0;
  // Boot-clock nanoseconds of the last append; 0 until the first.
  std::uint64_t lastInput_ = 0;
  std::shared_ptr<const platform::Clock> clock_;
};

}  // namespace quillmere::extras
