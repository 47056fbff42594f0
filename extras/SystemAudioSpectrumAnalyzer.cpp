#include "extras/SystemAudioSpectrumAnalyzer.hpp"

#include <algorithm>
#include <cmath>

namespace quillmere::extras {

namespace {

// The powers of all bands over one windowed block. The bands run side by side
// in the inner loop (they do not depend on each other), which the compiler
// turns into vector instructions; each band's recurrence is unchanged.
SystemAudioSpectrumAnalyzer::BandPowers goertzel(
    const std::array<double, SystemAudioSpectrumAnalyzer::blockLength>& block,
    const std::array<double, SystemAudioSpectrumAnalyzer::bandCount>& c) {
  constexpr std::size_t bands = SystemAudioSpectrumAnalyzer::bandCount;
  std::array<double, bands> s1{};
  std::array<double, bands> s2{};
  for (const double x : block) {
    for (std::size_t k = 0; k < bands; ++k) {
      const double s = c[k] * s1[k] + x - s2[k];
      s2[k] = s1[k];
      s1[k] = s;
    }
  }
  SystemAudioSpectrumAnalyzer::BandPowers powers;
  for (std::size_t k = 0; k < bands; ++k) powers[k] = s1[k] * s1[k] + s2[k] * s2[k] - c[k] * s1[k] * s2[k];
  return powers;
}

double usablePower(double power) {
  return power > 0 ? power : 0;
}

}  // namespace

SystemAudioSpectrumAnalyzer::SystemAudioSpectrumAnalyzer(double sampleRate,
                                                         std::shared_ptr<const platform::Clock> clock)
    : clock_(std::move(clock)) {
  for (std::size_t i = 0; i < blockLength; ++i) {
    weights_[i] =
        0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(blockLength - 1));
  }
  const auto centres = bandCentres(sampleRate);
  for (std::size_t k = 0; k < bandCount; ++k)
    coefficients_[k] = 2 * std::cos(2 * M_PI * centres[k] / sampleRate);
}

std::array<double, SystemAudioSpectrumAnalyzer::bandCount> SystemAudioSpectrumAnalyzer::bandCentres(
    double sampleRate) {
  const double top = std::min(highestBandShareOfRate * sampleRate, highestBand);
  std::array<double, bandCount> centres;
  for (std::size_t k = 0; k < bandCount; ++k) {
    centres[k] =
        lowestBand * std::pow(top / lowestBand, static_cast<double>(k) / static_cast<double>(bandCount - 1));
  }
  return centres;
}

int SystemAudioSpectrumAnalyzer::levelOf(double power) {
  const double amplitude = 2 * std::sqrt(usablePower(power)) / static_cast<double>(blockLength);
  if (!std::isfinite(amplitude)) return 0;
  // 0 below -62 dB, then one level per 8 dB, 6 from -22 dB up.
  const double level = std::round((20 * std::log10(amplitude + 1e-8) + 66) / 8);
  return static_cast<int>(std::clamp(level, 0.0, static_cast<double>(maximumLevel)));
}

std::uint64_t SystemAudioSpectrumAnalyzer::nowNanoseconds() const {
  const auto now = clock_ ? clock_->now() : platform::BootClock::now();
  return static_cast<std::uint64_t>(now.time_since_epoch().count());
}

void SystemAudioSpectrumAnalyzer::append(const float* left, std::size_t count, const float* right,
                                         std::size_t stride) {
  if (count < 1) return;
  std::unique_lock held(lock_, std::try_to_lock);
  if (!held) return;
  const std::size_t used = std::min(count, blockLength);
  for (std::size_t j = count - used; j < count; ++j) {
    leftRing_[position_] = left[j * stride];
    rightRing_[position_] = right ? right[j * stride] : left[j * stride];
    position_ = (position_ + 1) % blockLength;
  }
  lastInput_ = nowNanoseconds();
}

SystemAudioSpectrumAnalyzer::Levels SystemAudioSpectrumAnalyzer::levels() const {
  Levels levels{};
  std::array<double, blockLength> left;
  std::array<double, blockLength> right;
  {
    std::lock_guard held(lock_);
    if (lastInput_ == 0 ||
        nowNanoseconds() - lastInput_ > static_cast<std::uint64_t>(silenceTimeout.count())) {
      return levels;
    }
    for (std::size_t i = 0; i < blockLength; ++i) {
      const std::size_t from = (position_ + i) % blockLength;
      left[i] = static_cast<double>(leftRing_[from]) * weights_[i];
      right[i] = static_cast<double>(rightRing_[from]) * weights_[i];
    }
  }
  const BandPowers leftPowers = goertzel(left, coefficients_);
  const BandPowers rightPowers = goertzel(right, coefficients_);
  for (std::size_t k = 0; k < bandCount; ++k) {
    // A negative or undefined power counts as silence.
    levels[k] = levelOf(std::max(usablePower(leftPowers[k]), usablePower(rightPowers[k])));
  }
  return levels;
}

}  // namespace quillmere::extras
