#include "platform/media/AudioFile.hpp"
#include "platform/media/tests/WaveBytes.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace quillmere::platform {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = QUILLMERE_DECODING_FIXTURES;
constexpr std::int64_t kSourceFrames = 120037;

// How closely each encoding must give back the source. Lossless formats are
// exact. MP3 (LAME header), Ogg Vorbis and Opus (pre-skip and end trimming)
// give the exact length, and so does an MP4 written by FFmpeg: its length is
// the media duration less the priming its edit list skips, both counted in the
// track's own time scale (the edit's own duration is in the movie's 1/1000 s,
// which would put the end up to 48 frames off at 48 kHz); with an iTunes
// gapless tag ("iTunSMPB") the tag says it.
// MP3 and Vorbis decode bit-identically after a seek; Opus and AAC do not.
struct Encoding {
  const char* file;
  std::int64_t extraFrames;
  double rmsTolerance;   // of the whole signal against the source
  double seekTolerance;  // a read after a seek against the same frames read in order
};

const Encoding kEncodings[] = {
    {"sine.wav", 0, 0.0, 0.0},      {"sine.flac", 0, 0.0, 0.0},    {"sine.mp3", 0, 0.015, 0.0},
    {"sine.ogg", 0, 0.015, 0.0},    {"sine.opus", 0, 0.015, 1e-3}, {"sine.m4a", 0, 0.015, 0.02},
    {"sine-itunes.m4a", 0, 0.015, 0.02},
};

std::vector<float> readAll(AudioFile& file) {
  std::vector<float> samples(static_cast<size_t>(file.frameCount() + 1) * file.channels());
  size_t got = 0, chunk;
  while ((chunk = file.read(samples.data() + got * file.channels(), 1000)) > 0) got += chunk;
  samples.resize(got * file.channels());
  return samples;
}

const std::vector<float>& source() {
  static const std::vector<float> samples = [] {
    auto file = AudioFile::open(kFixtures / "sine.wav");
    return readAll(*file);
  }();
  return samples;
}

// Root-mean-square difference of `frames` stereo frames of `a` from `aAt` and
// of `b` from `bAt`.
double rmsDifference(const std::vector<float>& a, std::int64_t aAt, const std::vector<float>& b, std::int64_t bAt,
                     std::int64_t frames) {
  double sum = 0;
  for (std::int64_t i = 0; i < frames * 2; ++i) {
    double d = a[aAt * 2 + i] - b[bAt * 2 + i];
    sum += d * d;
  }
  return std::sqrt(sum / (2.0 * frames));
}

// Expects `b` from `bAt` to match `a` from `aAt` within `tolerance`, and to
// match worse when shifted by a frame or two: encoder delay left in, trimmed
// twice or a seek off by some frames all show as such a shift.
void expectAligned(const std::vector<float>& a, std::int64_t aAt, const std::vector<float>& b, std::int64_t bAt,
                   std::int64_t frames, double tolerance) {
  double aligned = rmsDifference(a, aAt, b, bAt, frames);
  EXPECT_LE(aligned, tolerance);
  for (int shift : {-2, -1, 1, 2}) {
    if (bAt + shift < 0 || (bAt + shift + frames) * 2 > static_cast<std::int64_t>(b.size())) continue;
    EXPECT_GT(rmsDifference(a, aAt, b, bAt + shift, frames), aligned) << "shift " << shift;
  }
}

class Decoding : public testing::TestWithParam<Encoding> {};

TEST_P(Decoding, givesTheSourceFramesAtTheirPlaces) {
  const Encoding& encoding = GetParam();
  auto file = AudioFile::open(kFixtures / encoding.file);
  EXPECT_EQ(file->sampleRate(), 48000.0);
  EXPECT_EQ(file->channels(), 2u);
  EXPECT_GE(file->frameCount(), kSourceFrames);
  EXPECT_LE(file->frameCount(), kSourceFrames + encoding.extraFrames);

  std::vector<float> decoded = readAll(*file);
  ASSERT_EQ(static_cast<std::int64_t>(decoded.size()), file->frameCount() * 2);
  EXPECT_EQ(file->read(decoded.data(), 1), 0u);
  if (encoding.rmsTolerance == 0) {
    decoded.resize(source().size());
    EXPECT_EQ(decoded, source());
    return;
  }
  expectAligned(source(), 8, decoded, 8, kSourceFrames - 16, encoding.rmsTolerance);
}

TEST_P(Decoding, seeksToTheExactFrame) {
  const Encoding& encoding = GetParam();
  auto file = AudioFile::open(kFixtures / encoding.file);
  const std::vector<float> inOrder = readAll(*file);
  const std::int64_t last = file->frameCount();
  constexpr std::int64_t kWindow = 2000;
  for (std::int64_t target : {std::int64_t{60000}, std::int64_t{1}, std::int64_t{12345}, last - 100,
                              std::int64_t{0}, std::int64_t{96001}}) {
    file->seek(target);
    EXPECT_EQ(file->position(), target);
    std::vector<float> window(kWindow * 2);
    size_t got = file->read(window.data(), kWindow);
    ASSERT_EQ(static_cast<std::int64_t>(got), std::min(kWindow, last - target)) << target;
    std::vector<float> expected(inOrder.begin() + target * 2, inOrder.begin() + (target + got) * 2);
    window.resize(got * 2);
    if (encoding.seekTolerance == 0) {
      EXPECT_EQ(window, expected) << target;
    } else {
      // The Opus and AAC decoders restart with fresh state (AAC's noise
      // substitution even draws new noise), so frames after a seek are close.
      SCOPED_TRACE(target);
      expectAligned(window, 0, inOrder, target, static_cast<std::int64_t>(got) - 2, encoding.seekTolerance);
    }
  }
  file->seek(last + 10);
  EXPECT_EQ(file->position(), last);
  float one[2];
  EXPECT_EQ(file->read(one, 1), 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, Decoding, testing::ValuesIn(kEncodings), [](const auto& info) {
  std::string name = info.param.file;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

TEST(AudioFile, readsPlanarAsItReadsInterleaved) {
  auto interleavedFile = AudioFile::open(kFixtures / "sine.flac");
  auto planarFile = AudioFile::open(kFixtures / "sine.flac");
  planarFile->seek(777);
  interleavedFile->seek(777);
  std::vector<float> interleaved(2 * 5000), left(5000), right(5000);
  float* planes[] = {left.data(), right.data()};
  ASSERT_EQ(interleavedFile->read(interleaved.data(), 5000), 5000u);
  ASSERT_EQ(planarFile->readPlanar(planes, 5000), 5000u);
  for (size_t i = 0; i < 5000; ++i) {
    ASSERT_EQ(left[i], interleaved[2 * i]);
    ASSERT_EQ(right[i], interleaved[2 * i + 1]);
  }
}

class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/quillmere-decoding-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(AudioFile, refusesWhatIsNotOneAudioFile) {
  TempFolder temp;
  write(temp.path() / "notes.txt", "just some words, not audio at all\n");
  fs::create_symlink(kFixtures / "sine.wav", temp.path() / "link.wav");
  fs::create_directory(temp.path() / "folder.wav");
  // Containers that name other inputs: a playlist, a concat list, and an MP4
  // whose data reference points elsewhere would each open the real file.
  write(temp.path() / "list.m3u8",
        "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + (kFixtures / "sine.wav").string() + "\n#EXT-X-ENDLIST\n");
  write(temp.path() / "list.ffconcat", "ffconcat version 1.0\nfile '" + (kFixtures / "sine.wav").string() + "'\n");
  write(temp.path() / "list.sdp", "v=0\nc=IN IP4 127.0.0.1\nm=audio 5004 RTP/AVP 0\n");
  for (const char* name : {"notes.txt", "link.wav", "folder.wav", "missing.wav", "list.m3u8", "list.ffconcat",
                           "list.sdp"}) {
    EXPECT_THROW(AudioFile::open(temp.path() / name), AudioFileError) << name;
  }
}

// The peak resident memory of this process so far, in MiB.
long peakMemoryMiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// Chunks that claim to run past the end of the file: FFmpeg would allocate
// and zero what a tag chunk declares, gigabytes for a few bytes. Only the
// sample data may run past the end, as in a cut-off or still-growing file.
TEST(AudioFile, refusesChunksThatRunPastTheEndButKeepsCutOffSampleData) {
  using namespace fixtures;
  const struct {
    const char* name;
    std::string bytes;
    bool plays;
  } cases[] = {
      {"list-past-end.wav", waveWithListPastTheEnd(), false},
      {"bext-past-end.wav", wave(chunk("bext", 0x40000000, std::string(64, ' ')) + waveData()), false},
      {"list-after-data.wav", wave(waveData() + chunk("LIST", "INFO" + chunk("INAM", "Rain"))), true},
      {"odd-chunk.wav", wave(chunk("note", "odd") + waveData()), true},
      {"cut-off-data.wav", wave(chunk("data", 20000, std::string(100, '\x10'))), true},
      {"streaming-data.wav", wave(chunk("data", 0xffffffff, std::string(100, '\x10'))), true},
  };
  TempFolder temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(temp.path() / c.name, c.bytes);
    if (c.plays) {
      auto file = AudioFile::open(temp.path() / c.name);
      std::vector<float> frames(100);
      EXPECT_EQ(file->read(frames.data(), 100), 50u);
      continue;
    }
    for (auto open : {+[](const fs::path& path, const std::string&) { return AudioFile::open(path); },
                      +[](const fs::path&, const std::string& bytes) {
                        return AudioFile::open(ByteSource::memory(
                            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
                      }}) {
      try {
        open(temp.path() / c.name, c.bytes);
        ADD_FAILURE() << "opened";
      } catch (const AudioFileError& error) {
        EXPECT_STREQ(error.what(), "The file is not an audio file that can be played.");
      }
    }
  }
  EXPECT_LT(peakMemoryMiB(), 100);
}

}  // namespace
}  // namespace quillmere::platform
