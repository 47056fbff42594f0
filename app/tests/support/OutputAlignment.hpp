#pragma once

// Maps a recording of the program's output onto the tracks it should hold,
// frame by frame, whatever the timing: runs of recorded frames are found in
// the tracks by their sample values (a key of a few quantised samples, then
// checked frame by frame), so missing, repeated and extra frames and the
// distance between tracks are counted exactly, not estimated.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quillmere::testing {

struct TrackCoverage {
  std::int64_t frames = 0;        // the track's length
  std::int64_t missingStart = 0;  // frames before the first one heard
  std::int64_t missingEnd = 0;    // frames after the last one heard
  std::int64_t missingInside = 0;
  std::int64_t repeated = 0;      // frames heard more than once
  std::int64_t firstAt = -1;      // recording frame of the first frame heard
  std::int64_t lastAt = -1;       // recording frame of the last frame heard
  bool whole() const { return missingStart == 0 && missingEnd == 0 && missingInside == 0 && repeated == 0; }
  std::string describe() const {
    return "frames " + std::to_string(frames) + ", missing at the start " + std::to_string(missingStart) +
           ", at the end " + std::to_string(missingEnd) + ", inside " + std::to_string(missingInside) +
           ", repeated " + std::to_string(repeated);
  }
};

class OutputAlignment {
 public:
  // Interleaved stereo, like the recording.
  using Samples = std::vector<float>;

  // `channel` 0 or 1 maps that channel alone; -1 both together. A sample
  // matches within `tolerances[track]` (one value for every track when only
  // one is given): as tight as the decoders allow, since a looser one lets a
  // run go on by chance for a frame past where it really ends.
  OutputAlignment(const Samples& recording, const std::vector<Samples>& tracks, int channel = -1,
                  std::vector<float> tolerances = {1e-6f})
      : recording_(recording), channel_(channel) {
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      starts_.push_back(static_cast<std::int64_t>(reference_.size() / 2));
      reference_.insert(reference_.end(), tracks[t].begin(), tracks[t].end());
      tolerance_.insert(tolerance_.end(), tracks[t].size() / 2, tolerances[std::min(t, tolerances.size() - 1)]);
    }
    starts_.push_back(static_cast<std::int64_t>(reference_.size() / 2));
    align();
  }

  std::size_t trackCount() const { return starts_.size() - 1; }
  const TrackCoverage& track(std::size_t index) const { return coverage_[index]; }
  // Recording frames between the last frame heard of track `index` and the
  // first of the next: 0 when they follow each other seamlessly, negative
  // when they overlap.
  std::int64_t gapAfter(std::size_t index) const {
    return coverage_[index + 1].firstAt - coverage_[index].lastAt - 1;
  }

 private:
  static constexpr std::int64_t kKeyFrames = 16;

  std::int64_t refFrames() const { return static_cast<std::int64_t>(reference_.size() / 2); }
  std::int64_t recFrames() const { return static_cast<std::int64_t>(recording_.size() / 2); }

  bool same(std::int64_t rec, std::int64_t ref) const {
    const float tolerance = tolerance_[static_cast<std::size_t>(ref)];
    for (int c = 0; c < 2; ++c) {
      if (channel_ >= 0 && c != channel_) continue;
      if (!(std::abs(recording_[rec * 2 + c] - reference_[ref * 2 + c]) <= tolerance)) return false;
    }
    return true;
  }

  std::int64_t key(const float* samples, std::int64_t frame) const {
    const int c = std::max(channel_, 0);
    std::int64_t value = 0;
    for (int k = 0; k < 4; ++k) value = value * 1000003 + std::lround(samples[(frame + k * 3) * 2 + c] * 1000);
    return value;
  }

  void align() {
    std::vector<std::pair<std::int64_t, std::int64_t>> index;
    for (std::int64_t i = 0; i + kKeyFrames <= refFrames(); ++i) index.emplace_back(key(reference_.data(), i), i);
    std::sort(index.begin(), index.end());
    std::vector<std::uint8_t> heard(static_cast<std::size_t>(refFrames()), 0);
    std::vector<std::int64_t> heardAt(static_cast<std::size_t>(refFrames()), -1);
    std::int64_t rec = 0;
    while (rec + kKeyFrames <= recFrames()) {
      const std::int64_t wanted = key(recording_.data(), rec);
      auto it = std::lower_bound(index.begin(), index.end(), std::pair{wanted, std::numeric_limits<std::int64_t>::min()});
      std::int64_t found = -1;
      for (; it != index.end() && it->first == wanted; ++it) {
        std::int64_t k = 0;
        while (k < kKeyFrames && same(rec + k, it->second + k)) ++k;
        if (k == kKeyFrames) {
          found = it->second;
          break;
        }
      }
      if (found < 0) {
        ++rec;
        continue;
      }
      // A key can miss a run's first frames (a sample on a rounding edge):
      // the run is followed back as far as it matches.
      std::int64_t from = rec, at = found;
      while (from > 0 && at > 0 && heardAt[static_cast<std::size_t>(at - 1)] != from - 1 && same(from - 1, at - 1)) {
        --from;
        --at;
      }
      while (from < recFrames() && at < refFrames() && same(from, at)) {
        auto& count = heard[static_cast<std::size_t>(at)];
        if (count < 255) ++count;
        if (heardAt[static_cast<std::size_t>(at)] < 0) heardAt[static_cast<std::size_t>(at)] = from;
        ++from;
        ++at;
      }
      rec = from;
    }
    for (std::size_t t = 0; t + 1 < starts_.size(); ++t) {
      TrackCoverage c;
      c.frames = starts_[t + 1] - starts_[t];
      std::int64_t first = -1, last = -1;
      for (std::int64_t f = starts_[t]; f < starts_[t + 1]; ++f) {
        const auto count = heard[static_cast<std::size_t>(f)];
        if (count == 0) continue;
        if (first < 0) first = f;
        last = f;
        c.repeated += count - 1;
      }
      if (first < 0) {
        c.missingStart = c.frames;
      } else {
        c.missingStart = first - starts_[t];
        c.missingEnd = starts_[t + 1] - 1 - last;
        for (std::int64_t f = first; f <= last; ++f) c.missingInside += heard[static_cast<std::size_t>(f)] == 0;
        c.firstAt = heardAt[static_cast<std::size_t>(first)];
        c.lastAt = heardAt[static_cast<std::size_t>(last)];
      }
      coverage_.push_back(c);
    }
  }

  const Samples& recording_;
  int channel_;
  Samples reference_;
  std::vector<float> tolerance_;  // per reference frame
  std::vector<std::int64_t> starts_;
  std::vector<TrackCoverage> coverage_;
};

}  // namespace quillmere::testing
