// What the real program plays, as the sound server receives it: tracks cut
// from one continuous signal at a frame no codec aligns to are played from the
// library through the page, recorded at a private null sink's monitor, and
// mapped frame by frame onto the same files decoded by ffmpeg.
#include "support/LibraryProgram.hpp"
#include "support/OutputAlignment.hpp"
#include "support/SoundServer.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillmere::testing::OutputAlignment;
using quillmere::testing::TrackCoverage;

// The first track ends on frame 264601 of the signal, the second is the next
// two seconds.
constexpr std::int64_t kFirstFrames = 264601;
constexpr std::int64_t kSecondFrames = 88199;
// Longer than one "gapless-pcm" answer may be (570.7 s at 44.1 kHz stereo).
constexpr int kLongSeconds = 600;
constexpr std::int64_t kLongFrames = std::int64_t{kLongSeconds} * 44100;
// The long track is played from here to its end.
constexpr int kLongFrom = 596;

struct Format {
  std::string name;
  std::string extension;
  std::string encoder;  // ffmpeg output options
  // Frames the element path may lose at the end of a track: WebKit's last
  // partial render quantum, and for AAC the decoder's last, short packet,
  // which GStreamer drops.
  std::int64_t elementTailLoss;
  // How far GStreamer's decoding of the file may lie from ffmpeg's (its MP3
  // decoder is another one); the gapless path decodes with FFmpeg itself.
  float elementTolerance;
};

std::string shell(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    pclose(pipe);
  }
  return output;
}

// Stereo float frames of `file` as ffmpeg decodes it, from `first` for at
// most `count` frames (ffmpeg leaves an MP4's encoder padding at the end, so
// the known length cuts it).
OutputAlignment::Samples decoded(const fs::path& file, std::int64_t first, std::int64_t count) {
  const std::string bytes = shell("ffmpeg -nostdin -v error -i '" + file.string() + "' -af atrim=start_sample=" +
                                  std::to_string(first) + " -ac 2 -f f32le -");
  OutputAlignment::Samples samples(std::min<std::size_t>(bytes.size() / 4, static_cast<std::size_t>(count) * 2));
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

class PlaybackOutput : public quillmere::testing::LibraryProgram {
 protected:
  static void SetUpTestSuite() {
    // Before GTK and any web process: they find the sound server from here.
    sound = new quillmere::testing::SoundServer();
    ASSERT_TRUE(sound->start()) << "pulseaudio did not start";
    quillmere::testing::initGtkOnce();
  }
  static void TearDownTestSuite() {
    delete sound;
    sound = nullptr;
  }

  void SetUp() override {
    LibraryProgram::SetUp();
    music = home / "Output Fixtures";
    if (!fs::exists(music / "done")) makeFixtures();
  }

  void makeFixtures() {
    fs::remove_all(music);
    fs::create_directories(music);
    for (const auto& format : formats) {
      // A signal of its own for each format, so no two files hold the same frames.
      const std::string signal = "-f lavfi -i anoisesrc=color=pink:seed=" + std::to_string(7 + (&format - formats.data())) +
                                 ":amplitude=0.25:sample_rate=44100:duration=8 -ac 2";
      for (int part : {1, 2}) {
        const std::string trim = part == 1 ? "atrim=end_sample=" + std::to_string(kFirstFrames)
                                           : "atrim=start_sample=" + std::to_string(kFirstFrames) + ",asetpts=PTS-STARTPTS";
        const std::string title = format.name + "-" + std::to_string(part);
        std::string encoder = format.encoder;
        const auto frames = part == 1 ? kFirstFrames : kSecondFrames;
        if (format.name == "aac-itunes") {
          char tag[80];
          std::snprintf(tag, sizeof tag, " 00000000 00000400 00000000 %016llX 00000000 00000000",
                        static_cast<unsigned long long>(frames));
          encoder += std::string(" -movflags use_metadata_tags -metadata iTunSMPB='") + tag + "'";
        }
        const std::string command = "ffmpeg -nostdin -v error -y " + signal + " -af " + trim + " " + encoder +
                                    " -metadata title=" + title + " '" + (music / (title + format.extension)).string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
      }
    }
    const std::string longCommand = "ffmpeg -nostdin -v error -y -f lavfi -i anoisesrc=color=pink:seed=9:amplitude=0.05:"
                                    "sample_rate=44100:duration=" + std::to_string(kLongSeconds) +
                                    " -ac 2 -c:a flac -compression_level 0 -metadata title=long '" +
                                    (music / "long.flac").string() + "'";
    ASSERT_EQ(std::system(longCommand.c_str()), 0);
    std::ofstream(music / "done") << "";
  }

  fs::path file(const std::string& title) const {
    for (const auto& format : formats)
      if (title.rfind(format.name + "-", 0) == 0 && title.size() == format.name.size() + 2)
        return music / (title + format.extension);
    return music / (title + ".flac");
  }

  // Plays the library tracks of these titles as one queue, from `offset`
  // seconds into the first, and answers what the sink received.
  OutputAlignment::Samples play(const std::vector<std::string>& titles, bool gapless, double offset = 0,
                                double stopAt = 0) {
    nlohmann::json wanted = titles;
    auto ready = run(R"JS(
      const { engine, equalizer } = window.quillmerePlayer;
      equalizer.usePreset('Flat');
      engine.setVolume(1);
      engine.setGapless(gapless === 1);
      const byTitle = new Map(window.QuillmereApp.libraryState.snapshot.tracks.map((t) => [t.title, t]));
      window.outputQueue = JSON.parse(titles).map((title) => byTitle.get(title));
      if (!window.outputErrors) {
        window.outputErrors = [];
        engine.addEventListener('error', (event) => window.outputErrors.push(event.detail));
      }
      window.outputErrors.length = 0;
      return window.outputQueue.every(Boolean);)JS",
                     platform::JavaScriptArguments().set("titles", wanted.dump()).set("gapless", gapless ? 1 : 0));
    EXPECT_TRUE(ready.value && *ready.value == true) << ready.error << page("document.body.innerText");
    EXPECT_TRUE(sound->startRecording());
    run(R"JS(
      const { engine } = window.quillmerePlayer;
      engine.queue = window.QuillmereMedia.makeQueue(window.outputQueue, 0);
      engine.load(offset);
      return true;)JS",
        platform::JavaScriptArguments().set("offset", offset));
    const auto limit = std::chrono::seconds(static_cast<int>(titles.size()) * 12 + 20);
    if (stopAt > 0) {
      EXPECT_TRUE(pageBecomes("window.quillmerePlayer.engine.position > " + std::to_string(stopAt), 30s));
      run("window.quillmerePlayer.engine.stop(); return true;");
    } else {
      EXPECT_TRUE(pageBecomes("window.quillmerePlayer.engine.playing", 20s));
      EXPECT_TRUE(pageBecomes("window.quillmerePlayer.engine.path === 'none'", limit))
          << page("window.quillmerePlayer.engine.error");
    }
    EXPECT_EQ(page("window.outputErrors"), nlohmann::json::array()) << "no track may fail";
    // What the sound server still holds plays out.
    quillmere::testing::spinFor(1500ms);
    return sound->stopRecording();
  }

  OutputAlignment::Samples reference(const std::string& title, std::int64_t first = 0, std::int64_t count = -1) const {
    if (count < 0) {
      const bool second = title.back() == '2';
      count = title == "long" ? kLongFrames - first : (second ? kSecondFrames : kFirstFrames) - first;
    }
    return decoded(file(title), first, count);
  }

  static std::string report(const OutputAlignment& alignment, const std::vector<std::string>& titles) {
    std::string text;
    for (std::size_t i = 0; i < titles.size(); ++i) {
      text += "\n  " + titles[i] + ": " + alignment.track(i).describe();
      if (i + 1 < titles.size()) text += "; then " + std::to_string(alignment.gapAfter(i)) + " frames to the next";
    }
    return text;
  }

  const std::vector<Format> formats = {
      {"flac", ".flac", "-c:a flac", 127, 1e-6f},
      {"mp3", ".mp3", "-c:a libmp3lame -b:a 192k", 127, 2e-4f},
      {"aac", ".m4a", "-c:a aac -b:a 192k", 1024 + 127, 1e-6f},
      {"aac-itunes", ".m4a", "-c:a aac -b:a 192k", 1024 + 127, 1e-6f},
  };
  std::vector<std::string> queueTitles() const {
    std::vector<std::string> titles;
    for (const auto& format : formats)
      for (const char* part : {"-1", "-2"}) titles.push_back(format.name + part);
    return titles;
  }

  static quillmere::testing::SoundServer* sound;
  fs::path music;
};

quillmere::testing::SoundServer* PlaybackOutput::sound = nullptr;

TEST_F(PlaybackOutput, TheGaplessPathPlaysEveryFrameAndJoinsTracksOnTheFrame) {
  start();
  addFolder(music, 9);

  // Eight tracks, two of each format, back to back: every frame of every
  // track once, the first from its first frame, and each next track on the
  // frame after the last one.
  const auto titles = queueTitles();
  const auto recording = play(titles, true);
  std::vector<OutputAlignment::Samples> tracks;
  for (const auto& title : titles) tracks.push_back(reference(title));
  const OutputAlignment heard(recording, tracks);
  std::printf("gapless path:%s\n", report(heard, titles).c_str());
  for (std::size_t i = 0; i < titles.size(); ++i) {
    EXPECT_TRUE(heard.track(i).whole()) << titles[i] << report(heard, titles);
    if (i + 1 < titles.size()) {
      EXPECT_EQ(heard.gapAfter(i), 0) << titles[i] << report(heard, titles);
    }
  }

  // A track longer than one sample stream can be: from near its end into the
  // next track, and from its start.
  const auto tail = play({"long", "flac-2"}, true, kLongFrom);
  const OutputAlignment tailHeard(tail, {reference("long", std::int64_t{kLongFrom} * 44100), reference("flac-2")});
  EXPECT_TRUE(tailHeard.track(0).whole()) << report(tailHeard, {"long", "flac-2"});
  EXPECT_TRUE(tailHeard.track(1).whole()) << report(tailHeard, {"long", "flac-2"});
  EXPECT_EQ(tailHeard.gapAfter(0), 0) << report(tailHeard, {"long", "flac-2"});
  const auto head = play({"long"}, true, 0, 2.5);
  const OutputAlignment headHeard(head, {reference("long", 0, 88200)});
  EXPECT_TRUE(headHeard.track(0).whole()) << report(headHeard, {"long (first two seconds)"});
}

// The audio element reaches the output through WebKit's own buffer, which
// still holds about a second of audio when the element ends: each track must
// still be heard to its end, and from its first frame, its first buffer once.
// What WebKit and GStreamer lose themselves is bounded, and counted here
// channel by channel: WebKit never hands over a track's last partial render
// quantum (fewer than 128 frames), may start one channel a quantum (128
// frames) after the other and keep it so to the track's end (two quanta on a
// machine busy enough that its first buffer waits), and now and then plays a
// quantum twice when its buffer is busy; GStreamer drops an AAC file's last,
// short packet, and may start a decoded file a frame late.
TEST_F(PlaybackOutput, TheElementPathPlaysEachTrackFromItsStartToItsEnd) {
  start();
  addFolder(music, 9);

  const auto titles = queueTitles();
  const auto recording = play(titles, false);
  std::vector<OutputAlignment::Samples> tracks;
  std::vector<float> tolerances;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    tracks.push_back(reference(titles[i]));
    tolerances.push_back(formats[i / 2].elementTolerance);
  }
  constexpr std::int64_t quantum = 128;
  constexpr std::int64_t lateStart = 2 * quantum + 1;
  for (int channel : {0, 1}) {
    const OutputAlignment heard(recording, tracks, channel, tolerances);
    const std::string details = report(heard, titles);
    std::printf("element path, channel %d:%s\n", channel, details.c_str());
    for (std::size_t i = 0; i < titles.size(); ++i) {
      const TrackCoverage& track = heard.track(i);
      EXPECT_LE(track.missingStart, lateStart) << titles[i] << details;
      EXPECT_LE(track.missingEnd, formats[i / 2].elementTailLoss + quantum) << titles[i] << details;
      EXPECT_EQ(track.missingInside, 0) << titles[i] << details;
      EXPECT_EQ(track.repeated % quantum, 0) << titles[i] << " repeats whole quanta only, never its first buffer" << details;
      if (i + 1 < titles.size()) {
        EXPECT_GE(heard.gapAfter(i), 0) << titles[i] << " overlaps the next" << details;
      }
    }
  }

  const auto tail = play({"long", "flac-2"}, false, kLongFrom);
  const std::vector<OutputAlignment::Samples> tailTracks = {reference("long", std::int64_t{kLongFrom - 1} * 44100),
                                                            reference("flac-2")};
  for (int channel : {0, 1}) {
    const OutputAlignment tailHeard(tail, tailTracks, channel);
    const std::string tailDetails = report(tailHeard, {"long (from a second before the seek)", "flac-2"});
    std::printf("element path, long track, channel %d:%s\n", channel, tailDetails.c_str());
    EXPECT_LE(tailHeard.track(0).missingEnd, 127 + quantum) << tailDetails;
    EXPECT_LE(tailHeard.track(1).missingStart, lateStart) << tailDetails;
    EXPECT_LE(tailHeard.track(1).missingEnd, 127 + quantum) << tailDetails;
  }
}

}  // namespace
}  // namespace quillmere::app
