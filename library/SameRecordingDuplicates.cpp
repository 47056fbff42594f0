/*
 * Maps later copies of a recording to the earlier track that stands for it. RecordingKey::of
 * builds a normalised title and artist, recordingDuplicates groups the tracks by that key in
 * library order, and durations then decide within each group. Exact duplicates stay out of the
 * grouping and are added last, because their target depends on the finished groups.
 */
#include "library/SameRecordingDuplicates.hpp"

#include <cmath>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "platform/text/CharacterClasses.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Utf8.hpp"

namespace quillmere::library {
namespace {

struct KeyHash {
  std::size_t operator()(const RecordingKey& key) const {
    const std::size_t h = std::hash<std::string>{}(key.title);
    return h ^ (std::hash<std::string>{}(key.artist) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

// Gives at least one piece: text without " - " comes back whole, and "A - B - C" gives three.
std::vector<std::string> splitAtDash(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(" - ", start);
    if (at == std::string::npos) break;
    pieces.push_back(text.substr(start, at - start));
    start = at + 3;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

std::string RecordingKey::normalized(std::string_view text) {
  std::string folded = platform::fold(text, {.caseInsensitive = true, .diacriticInsensitive = true, .widthInsensitive = true});
  std::string withoutApostrophes;
  withoutApostrophes.reserve(folded.size());
  for (std::size_t i = 0; i < folded.size(); ++i) {
    // The three bytes are U+2019 in UTF-8; skipping two here and one in the loop step drops the
    // whole character.
    if (folded.compare(i, 3, "\xE2\x80\x99") == 0) {
      i += 2;
    } else if (folded[i] != '\'') {
      withoutApostrophes.push_back(folded[i]);
    }
  }
  std::string out;
  for (const auto& word : platform::alphanumericWords(withoutApostrophes)) {
    if (!out.empty()) out.push_back(' ');
    out += word;
  }
  return out;
}

std::optional<RecordingKey> RecordingKey::of(const LibraryTrack& track) {
  std::string artist = normalized(track.artist);
  std::string title = normalized(track.title);
  // The raw title is split, since normalising it first would remove the dashes.
  const auto pieces = splitAtDash(track.title);
  if (pieces.size() >= 2 &&
      platform::canonicallyEqual(track.title, platform::decodeUtf8Lossy(track.file.filename().stem().native()))) {
    std::string first = normalized(pieces.front());
    // The left side must repeat the artist tag or, for an unknown artist, hold a letter. "01 -
    // Song" by an unknown artist therefore gets no key.
    if (first == artist || (artist == "unknown artist" && platform::containsLetter(first))) {
      std::string rest = pieces[1];
      for (std::size_t i = 2; i < pieces.size(); ++i) rest += " - " + pieces[i];
      artist = std::move(first);
      title = normalized(rest);
    }
  }
  if (title.empty() || title == "unknown title" || artist.empty() || artist == "unknown artist") return std::nullopt;
  return RecordingKey{std::move(title), std::move(artist)};
}

DuplicateMap recordingDuplicates(const std::vector<LibraryTrack>& tracks, const DuplicateMap& exactDuplicates) {
  std::unordered_set<std::string> ids;
  for (const auto& track : tracks) ids.insert(track.id);
  DuplicateMap exact;
  for (const auto& [duplicate, kept] : exactDuplicates) {
    if (ids.count(duplicate) && ids.count(kept)) exact.emplace(duplicate, kept);
  }

  // Points into `tracks`, which outlives the groups, so ids are not copied.
  struct Entry {
    const std::string* id;
    double duration;
  };
  std::unordered_map<RecordingKey, std::vector<Entry>, KeyHash> groups;
  for (const auto& track : tracks) {
    if (exact.count(track.id)) continue;
    // Without a finite, positive duration there is nothing to compare, so the track is left out.
    if (!track.duration || !std::isfinite(*track.duration) || *track.duration <= 0) continue;
    auto key = RecordingKey::of(track);
    if (!key) continue;
    groups[std::move(*key)].push_back({&track.id, *track.duration});
  }

  DuplicateMap map;
  for (const auto& [key, entries] : groups) {
    if (entries.size() < 2) continue;
    std::vector<const Entry*> representatives;
    for (const auto& entry : entries) {
      const Entry* match = nullptr;
      // Comparing with representatives only stops matches from drifting. For 100, 101.5 and 103
      // seconds, the second maps to the first, but the third is 3 away from the first and becomes
      // a representative itself.
      for (const Entry* representative : representatives) {
        if (std::fabs(representative->duration - entry.duration) <= 2.0) {
          match = representative;
          break;
        }
      }
      if (match) {
        map[*entry.id] = *match->id;
      } else {
        representatives.push_back(&entry);
      }
    }
  }
  for (const auto& [duplicate, kept] : exact) {
    // If A is an exact copy of B and B was mapped to C above, A is mapped to C as well.
    auto visible = map.find(kept);
    map[duplicate] = visible != map.end() ? visible->second : kept;
  }
  return map;
}

}  // namespace quillmere::library
