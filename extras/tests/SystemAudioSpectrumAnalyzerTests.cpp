#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "extras/SystemAudioSpectrumAnalyzer.hpp"
#include "support/Tones.hpp"

namespace quillmere::extras {
namespace {

using namespace std::chrono_literals;
using Analyzer = SystemAudioSpectrumAnalyzer;
using testing::sine;

constexpr Analyzer::Levels silence{};

Analyzer::Levels only(std::size_t band) {
  Analyzer::Levels levels{};
  levels[band] = Analyzer::maximumLevel;
  return levels;
}

struct Fixture {
  explicit Fixture(double rate = 48000) : rate(rate), analyzer(rate, clock) {}
  void appendMono(const std::vector<float>& samples) {
    analyzer.append(samples.data(), samples.size(), nullptr, 1);
  }
  void appendTone(std::size_t band, std::size_t frames = Analyzer::blockLength) {
    appendMono(sine(Analyzer::bandCentres(rate)[band], rate, frames));
  }
  double rate;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  Analyzer analyzer;
};

TEST(SystemAudioSpectrumAnalyzer, ANewAnalyzerAndSilenceReportZeros) {
  Fixture fixture;
  EXPECT_EQ(fixture.analyzer.levels(), silence);
  fixture.appendMono(std::vector<float>(Analyzer::blockLength, 0.0f));
  EXPECT_EQ(fixture.analyzer.levels(), silence);
}

TEST(SystemAudioSpectrumAnalyzer, AFullScaleToneAtABandCentreLightsThatBandAlone) {
  // From band 11 (662 Hz) up, neighbouring centres lie further apart than the
  // window's main lobe; below, a tone spreads into its neighbours by design.
  for (const double rate : {48000.0, 44100.0}) {
    for (std::size_t band = 11; band < Analyzer::bandCount; ++band) {
      Fixture fixture(rate);
      fixture.appendTone(band);
      EXPECT_EQ(fixture.analyzer.levels(), only(band)) << "band " << band << " at " << rate << " Hz";
    }
  }
}

TEST(SystemAudioSpectrumAnalyzer, TheLowestBandIsAt55HzAndTheTopOneAt10kHzOrAt046OfTheRate) {
  EXPECT_DOUBLE_EQ(Analyzer::bandCentres(48000)[0], 55);
  EXPECT_DOUBLE_EQ(Analyzer::bandCentres(48000)[23], 10000);
  EXPECT_DOUBLE_EQ(Analyzer::bandCentres(16000)[0], 55);
  EXPECT_DOUBLE_EQ(Analyzer::bandCentres(16000)[23], 7360);
  Fixture fixture(16000);
  fixture.appendMono(sine(7360, 16000, Analyzer::blockLength));
  EXPECT_EQ(fixture.analyzer.levels(), only(23));
}

TEST(SystemAudioSpectrumAnalyzer, LevelsStepEvery8dBAbove62dBBelowFullScale) {
  // Through the Hann window a tone's measured amplitude is half its own, so
  // these tones measure at the middle of each level's 8 dB.
  struct Case {
    double amplitudeDb;
    int level;
  };
  for (const Case& c : {Case{-6, 6}, Case{-18, 6}, Case{-26, 5}, Case{-34, 4}, Case{-42, 3}, Case{-50, 2},
                        Case{-58, 1}, Case{-66, 0}, Case{-80, 0}}) {
    Fixture fixture;
    const double band = Analyzer::bandCentres(48000)[16];
    fixture.appendMono(sine(band, 48000, Analyzer::blockLength, 2 * std::pow(10, c.amplitudeDb / 20)));
    EXPECT_EQ(fixture.analyzer.levels()[16], c.level) << c.amplitudeDb << " dB";
  }
}

TEST(SystemAudioSpectrumAnalyzer, AppendsThatStopForMoreThanAQuarterSecondReadAsSilence) {
  Fixture fixture;
  fixture.appendTone(12);
  fixture.clock->advance(249999999ns);
  EXPECT_EQ(fixture.analyzer.levels(), only(12));
  fixture.clock->advance(1ns);
  EXPECT_EQ(fixture.analyzer.levels(), silence);
  // The rings kept their samples: a new append brings the old block back.
  fixture.appendMono({0.0f});
  EXPECT_EQ(fixture.analyzer.levels()[12], Analyzer::maximumLevel);
}

TEST(SystemAudioSpectrumAnalyzer, OnlyTheNewest2048FramesOfAnAppendCount) {
  Fixture toneFirst;
  auto samples = sine(Analyzer::bandCentres(48000)[12], 48000, 5000);
  std::fill(samples.begin() + (5000 - 2048), samples.end(), 0.0f);
  toneFirst.appendMono(samples);
  EXPECT_EQ(toneFirst.analyzer.levels(), silence);

  Fixture toneLast;
  samples = sine(Analyzer::bandCentres(48000)[12], 48000, 5000);
  std::fill(samples.begin(), samples.begin() + (5000 - 2048), 0.0f);
  toneLast.appendMono(samples);
  EXPECT_EQ(toneLast.analyzer.levels(), only(12));
}

TEST(SystemAudioSpectrumAnalyzer, AnEmptyAppendChangesNothingNotEvenTheTimeOfTheLastInput) {
  Fixture fixture;
  const float sample = 1.0f;
  fixture.analyzer.append(&sample, 0, nullptr, 1);
  EXPECT_EQ(fixture.analyzer.levels(), silence);
  fixture.appendTone(14);
  fixture.clock->advance(200ms);
  fixture.analyzer.append(&sample, 0, nullptr, 1);
  fixture.clock->advance(100ms);
  EXPECT_EQ(fixture.analyzer.levels(), silence);
}

TEST(SystemAudioSpectrumAnalyzer, MonoInterleavedAndOneSidedStereoAgree) {
  const double centre = Analyzer::bandCentres(48000)[15];
  const auto mono = sine(centre, 48000, Analyzer::blockLength, 0.1);
  Fixture monoInput;
  monoInput.appendMono(mono);

  Fixture interleaved;
  const auto both = sine(centre, 48000, Analyzer::blockLength, 0.1, 2);
  interleaved.analyzer.append(both.data(), Analyzer::blockLength, both.data() + 1, 2);

  // The louder channel decides each band.
  Fixture rightOnly;
  const std::vector<float> quiet(Analyzer::blockLength, 0.0f);
  rightOnly.analyzer.append(quiet.data(), Analyzer::blockLength, mono.data(), 1);

  EXPECT_EQ(monoInput.analyzer.levels(), interleaved.analyzer.levels());
  EXPECT_EQ(monoInput.analyzer.levels(), rightOnly.analyzer.levels());
  EXPECT_GT(monoInput.analyzer.levels()[15], 0);
}

// A clock that, once armed, appends from another thread while levels() reads
// it, that is while levels() holds the lock.
class AppendingClock final : public platform::Clock {
 public:
  platform::BootClock::time_point now() const override {
    if (armed && analyzer) {
      armed = false;
      auto append =
          std::async(std::launch::async, [this] { analyzer->append(tone.data(), tone.size(), nullptr, 1); });
      returnedAtOnce = append.wait_for(10s) == std::future_status::ready;
    }
    return time;
  }
  asio::awaitable<void> sleepUntil(platform::BootClock::time_point) override { co_return; }

  platform::BootClock::time_point time{1h};
  Analyzer* analyzer = nullptr;
  std::vector<float> tone;
  mutable bool armed = false;
  mutable bool returnedAtOnce = false;
};

TEST(SystemAudioSpectrumAnalyzer, AnAppendWhileTheLevelsAreReadIsDroppedWithoutWaiting) {
  auto clock = std::make_shared<AppendingClock>();
  Analyzer analyzer(48000, clock);
  clock->analyzer = &analyzer;
  clock->tone = sine(Analyzer::bandCentres(48000)[18], 48000, Analyzer::blockLength);
  const std::vector<float> quiet(Analyzer::blockLength, 0.0f);
  analyzer.append(quiet.data(), quiet.size(), nullptr, 1);

  clock->armed = true;
  EXPECT_EQ(analyzer.levels(), silence);
  EXPECT_TRUE(clock->returnedAtOnce);
  EXPECT_EQ(analyzer.levels(), silence) << "the tone was appended after all";
}

}  // namespace
}  // namespace quillmere::extras
