// The stereo AAC export, on small sources that ffmpeg makes here: whatever the
// source's rate and channels, the result decodes as 44.1 kHz stereo of the
// same length, and no failure passes for a file.
#include "platform/media/AacExport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/runtime/FileDescriptor.hpp"

namespace quillmere::platform {
namespace {

namespace fs = std::filesystem;

class AacExport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillmere-aac-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override { fs::remove_all(folder); }

  fs::path make(const std::string& name, const std::string& lavfi) {
    const fs::path file = folder / name;
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i '" + lavfi + "' -c:a pcm_s16le '" +
                                file.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return file;
  }

  // Exports `source` to out.m4a and answers the frames written.
  std::int64_t exportToFile(const fs::path& source, const fs::path& output) {
    auto decoded = AudioFile::open(source);
    FileDescriptor fd(::open(output.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd.valid());
    return exportStereoAac(*decoded, fd.get());
  }

  // Root-mean-square level of each channel.
  static std::vector<double> levels(AudioFile& file) {
    std::vector<double> sums(file.channels());
    std::vector<float> block(4096 * file.channels());
    std::int64_t frames = 0;
    while (std::size_t got = file.read(block.data(), 4096)) {
      for (std::size_t i = 0; i < got; ++i)
        for (unsigned c = 0; c < file.channels(); ++c) sums[c] += double(block[i * file.channels() + c]) * block[i * file.channels() + c];
      frames += static_cast<std::int64_t>(got);
    }
    for (auto& sum : sums) sum = std::sqrt(sum / double(std::max<std::int64_t>(frames, 1)));
    return sums;
  }

  fs::path folder;
};

TEST_F(AacExport, SurroundAndMonoSourcesBecomeStereoAt44100HzOfTheSameLength) {
  struct Case {
    const char* name;
    std::string lavfi;
    double seconds;
  };
  const Case cases[] = {
      // 5.1 at 48 kHz: a tone on the front left and one on the back right only.
      {"surround.wav", "aevalsrc=0.5*sin(2*PI*440*t)|0|0|0|0|0.5*sin(2*PI*660*t):s=48000:c=5.1:d=2.5", 2.5},
      {"mono.wav", "sine=frequency=523:sample_rate=22050:duration=1.5", 1.5},
      {"stereo.wav", "aevalsrc=0.4*sin(2*PI*300*t)|0.4*sin(2*PI*400*t):s=44100:c=stereo:d=3", 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = make(c.name, c.lavfi);
    const fs::path output = folder / (std::string(c.name) + ".m4a");
    const std::int64_t written = exportToFile(source, output);
    EXPECT_NEAR(double(written), c.seconds * 44100, 64);

    // An MPEG-4 audio file, as the extension says.
    std::ifstream in(output, std::ios::binary);
    std::string head(12, '\0');
    in.read(head.data(), 12);
    EXPECT_EQ(head.substr(4, 8), "ftypM4A ");

    auto result = AudioFile::open(output);
    EXPECT_EQ(result->channels(), 2u);
    EXPECT_EQ(result->sampleRate(), 44100.0);
    EXPECT_NEAR(double(result->frameCount()), c.seconds * 44100, 2048);
    const auto rms = levels(*result);
    // Both channels carry sound: surround is mixed down, mono spread to both.
    EXPECT_GT(rms[0], 0.05);
    EXPECT_GT(rms[1], 0.05);
  }
}

TEST_F(AacExport, ASourceWithoutAudioAndAFailingWriteAreErrors) {
  const fs::path empty = make("empty.wav", "anullsrc=r=8000:cl=mono:d=0");
  EXPECT_THROW(exportToFile(empty, folder / "empty.m4a"), AudioExportError);

  // A disk that is full: every write fails.
  const fs::path source = make("short.wav", "sine=frequency=440:duration=0.5");
  auto decoded = AudioFile::open(source);
  FileDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.valid());
  EXPECT_THROW(exportStereoAac(*decoded, full.get()), AudioExportError);
}

}  // namespace
}  // namespace quillmere::platform
