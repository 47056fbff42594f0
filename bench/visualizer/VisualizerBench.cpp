// The system-audio analyzer's cost per update against a reference that reads
// the same 24 band powers from FFTW transforms. Both get the same 20 ms blocks
// of 48 kHz stereo (a few drifting tones over seeded noise), keep the newest
// 2048 frames, window them with the same Hann window and map the powers to
// levels the same way; the reference takes each band's power from the bin
// nearest its centre. Times are the thread's CPU time, best of several runs.
#include <fftw3.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "extras/SystemAudioSpectrumAnalyzer.hpp"

namespace {

using quillmere::extras::SystemAudioSpectrumAnalyzer;
using Levels = SystemAudioSpectrumAnalyzer::Levels;

constexpr double rate = 48000;
constexpr std::size_t blockFrames = 960;  // 20 ms
constexpr std::size_t blockCount = 500;   // 10 s, replayed
constexpr std::size_t length = SystemAudioSpectrumAnalyzer::blockLength;
constexpr std::size_t bands = SystemAudioSpectrumAnalyzer::bandCount;

std::vector<float> makeSignal() {
  std::mt19937 random(20240611);
  std::normal_distribution<double> noise(0, 0.02);
  std::vector<float> samples(2 * blockFrames * blockCount);
  for (std::size_t i = 0; i < blockFrames * blockCount; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double tones = 0.3 * std::sin(2 * M_PI * (110 + 8 * std::sin(t / 2)) * t) +
                         0.15 * std::sin(2 * M_PI * 440 * t) * (0.5 + 0.5 * std::sin(t * 3)) +
                         0.05 * std::sin(2 * M_PI * (2500 + 300 * std::sin(t)) * t) +
                         0.01 * std::sin(2 * M_PI * 7000 * t);
    samples[2 * i] = static_cast<float>(tones + noise(random));
    samples[2 * i + 1] = static_cast<float>(0.8 * tones + noise(random));
  }
  return samples;
}

// The same rings, window and level mapping, with FFTW in place of the filters.
class FftReference {
 public:
  FftReference() {
    in_ = fftw_alloc_real(length);
    out_ = fftw_alloc_complex(length / 2 + 1);
    plan_ = fftw_plan_dft_r2c_1d(static_cast<int>(length), in_, out_, FFTW_MEASURE);
    for (std::size_t i = 0; i < length; ++i) {
      weights_[i] = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(length - 1));
    }
    const auto centres = SystemAudioSpectrumAnalyzer::bandCentres(rate);
    for (std::size_t k = 0; k < bands; ++k) {
      bins_[k] = static_cast<std::size_t>(std::lround(centres[k] * static_cast<double>(length) / rate));
    }
  }
  ~FftReference() {
    fftw_destroy_plan(plan_);
    fftw_free(in_);
    fftw_free(out_);
  }

  void append(const float* interleaved, std::size_t frames) {
    for (std::size_t j = frames - std::min(frames, length); j < frames; ++j) {
      left_[position_] = interleaved[2 * j];
      right_[position_] = interleaved[2 * j + 1];
      position_ = (position_ + 1) % length;
    }
  }

  Levels levels() {
    std::array<double, bands> left = powers(left_);
    std::array<double, bands> right = powers(right_);
    Levels levels;
    for (std::size_t k = 0; k < bands; ++k)
      levels[k] = SystemAudioSpectrumAnalyzer::levelOf(std::max(left[k], right[k]));
    return levels;
  }

 private:
  std::array<double, bands> powers(const std::array<float, length>& ring) {
    for (std::size_t i = 0; i < length; ++i) in_[i] = ring[(position_ + i) % length] * weights_[i];
    fftw_execute(plan_);
    std::array<double, bands> result;
    for (std::size_t k = 0; k < bands; ++k) {
      const fftw_complex& bin = out_[bins_[k]];
      result[k] = bin[0] * bin[0] + bin[1] * bin[1];
    }
    return result;
  }

  double* in_;
  fftw_complex* out_;
  fftw_plan plan_;
  std::array<double, length> weights_;
  std::array<std::size_t, bands> bins_;
  std::array<float, length> left_{};
  std::array<float, length> right_{};
  std::size_t position_ = 0;
};

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Seconds of CPU for `updates` updates; `checksum` keeps the work observable.
template <typename Update>
double timed(std::size_t updates, Update update, long& checksum) {
  const double start = threadSeconds();
  for (std::size_t u = 0; u < updates; ++u) {
    const Levels levels = update(u % blockCount);
    checksum += levels[u % bands];
  }
  return threadSeconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t updates = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::vector<float> signal = makeSignal();
  const auto block = [&](std::size_t index) { return signal.data() + 2 * blockFrames * index; };

  SystemAudioSpectrumAnalyzer analyzer(rate);
  FftReference reference;
  const auto ours = [&](std::size_t index) {
    analyzer.append(block(index), blockFrames, block(index) + 1, 2);
    return analyzer.levels();
  };
  const auto theirs = [&](std::size_t index) {
    reference.append(block(index), blockFrames);
    return reference.levels();
  };

  std::size_t same = 0;
  for (std::size_t index = 0; index < blockCount; ++index) {
    const Levels a = ours(index);
    const Levels b = theirs(index);
    for (std::size_t k = 0; k < bands; ++k) same += a[k] == b[k];
  }

  long checksum = 0;
  double bestOurs = 1e9;
  double bestTheirs = 1e9;
  for (int run = 0; run < runs; ++run) {
    bestOurs = std::min(bestOurs, timed(updates, ours, checksum));
    bestTheirs = std::min(bestTheirs, timed(updates, theirs, checksum));
  }
  const double oursMicros = bestOurs / static_cast<double>(updates) * 1e6;
  const double theirsMicros = bestTheirs / static_cast<double>(updates) * 1e6;
  std::printf("updates: %zu per run, best of %d runs (thread CPU time); checksum %ld\n", updates, runs,
              checksum);
  std::printf("quillmere analyzer: %8.2f us per update (append of %zu frames + levels)\n", oursMicros,
              blockFrames);
  std::printf("fftw reference:     %8.2f us per update (same append, 2 transforms of %zu, nearest bins)\n",
              theirsMicros, length);
  std::printf("CPU at 20 updates/s: quillmere %.3f%% of one core (target under 1%%), fftw %.3f%%\n",
              oursMicros * 20 / 1e4, theirsMicros * 20 / 1e4);
  std::printf("levels equal in both: %.1f%% of %zu band values\n",
              100.0 * static_cast<double>(same) / static_cast<double>(blockCount * bands),
              blockCount * bands);
  std::printf("ratio: %.2f\n", theirsMicros / oursMicros);
  return 0;
}
