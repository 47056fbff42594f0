#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace quillmere::extras::testing {

// `frames` frames of a sine, one channel, or `channels` interleaved alike.
inline std::vector<float> sine(double frequency, double rate, std::size_t frames, double amplitude = 1.0,
                               unsigned channels = 1) {
  std::vector<float> samples(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value =
        static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate));
    for (unsigned c = 0; c < channels; ++c) samples[i * channels + c] = value;
  }
  return samples;
}

}  // namespace quillmere::extras::testing
