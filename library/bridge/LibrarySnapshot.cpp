#include "library/bridge/LibrarySnapshot.hpp"

#include <cmath>
#include <string_view>
#include <unordered_map>

#include "library/ExactDuplicateIndex.hpp"
#include "library/FileUrl.hpp"
#include "library/JsonWriter.hpp"
#include "library/LibraryError.hpp"

namespace quillmere::library {
namespace {

// About what one track takes in the text, so the text grows once at most.
constexpr std::size_t bytesPerTrack = 448;

// The request paths under the library media root, written into `path`.
const std::string& trackPath(std::string& path, const SnapshotSettings& settings, std::string_view id) {
  return path.assign(settings.mediaRoot).append("/track/").append(id);
}
const std::string& artworkPath(std::string& path, const SnapshotSettings& settings, std::string_view id) {
  return path.assign(settings.mediaRoot).append("/art/").append(id);
}

void appendText(std::string& out, std::string_view key, std::string_view value, bool& first) {
  appendJsonKey(out, key, first);
  appendJsonString(out, value, pageJson);
}

// Each track id is listed once, where it first occurs. A folder's track whose
// id is already listed (under an earlier folder, such as its parent, or
// earlier in the folder itself) is named by that position, so the page can
// tell every folder's tracks apart: the rest of a folder's count is its run.
std::vector<std::vector<std::size_t>> alreadyListed(const std::vector<LibraryFolder>& folders,
                                                    const std::vector<const LibraryTrack*>& tracks) {
  std::vector<std::vector<std::size_t>> listed(folders.size());
  std::size_t all = 0;
  for (const auto& folder : folders) all += folder.tracks.size();
  if (all == tracks.size()) return listed;  // no id twice: nothing to name
  std::unordered_map<std::string_view, std::size_t> positions;
  positions.reserve(tracks.size());
  for (std::size_t at = 0; at < tracks.size(); ++at) positions.emplace(tracks[at]->id, at);
  std::size_t next = 0;  // the position of the next track listed for the first time
  for (std::size_t i = 0; i < folders.size(); ++i) {
    for (const auto& track : folders[i].tracks) {
      const auto at = positions.find(track.id);
      if (at == positions.end()) continue;
      if (at->second == next) {
        ++next;
      } else {
        listed[i].push_back(at->second);
      }
    }
  }
  return listed;
}

}  // namespace

LibrarySnapshot buildLibrarySnapshot(const std::vector<LibraryFolder>& folders,
                                     const DuplicateMap& duplicates, const SnapshotSettings& settings) {
  const auto tracks = distinctTracks(folders);
  LibrarySnapshot snapshot = snapshotText(folders, tracks, duplicates, settings);
  snapshot.media = snapshotMediaMap(tracks, settings);
  return snapshot;
}

bridges::MediaMap snapshotMediaMap(const std::vector<const LibraryTrack*>& tracks,
                                   const SnapshotSettings& settings) {
  bridges::MediaMap media;
  media.reserve(tracks.size() * 2);
  std::string path;
  for (const LibraryTrack* track : tracks) {
    media.insert_or_assign(trackPath(path, settings, track->id), track->file.path());
    if (track->artworkID) {
      // Tracks of an album share their artwork: its file is made once.
      const auto [entry, added] = media.try_emplace(artworkPath(path, settings, *track->artworkID));
      if (added) entry->second = settings.artworkDirectory / (*track->artworkID + ".jpg");
    }
  }
  return media;
}

LibrarySnapshot snapshotText(const std::vector<LibraryFolder>& folders,
                             const std::vector<const LibraryTrack*>& tracks, const DuplicateMap& duplicates,
                             const SnapshotSettings& settings) {
  LibrarySnapshot snapshot;
  std::string& out = snapshot.text;
  out.reserve(256 + folders.size() * 256 + tracks.size() * bytesPerTrack);
  std::string path;

  const auto listedBefore = alreadyListed(folders, tracks);
  out += "{\"folders\":[";
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const auto& folder = folders[i];
    if (i) out.push_back(',');
    bool first = true;
    out.push_back('{');
    appendText(out, "id", folder.id.upperText(), first);
    appendText(out, "name", displayText(folder.directory.filename()), first);
    appendText(out, "path", displayText(folder.directory), first);
    appendJsonKey(out, "count", first);
    appendJsonInteger(out, static_cast<std::int64_t>(folder.tracks.size()));
    appendJsonKey(out, "unavailable", first);
    out += settings.unavailableFolders.contains(folder.id) ? "true" : "false";
    if (!listedBefore[i].empty()) {
      appendJsonKey(out, "alreadyListed", first);
      out.push_back('[');
      for (std::size_t j = 0; j < listedBefore[i].size(); ++j) {
        if (j) out.push_back(',');
        appendJsonInteger(out, static_cast<std::int64_t>(listedBefore[i][j]));
      }
      out.push_back(']');
    }
    out.push_back('}');
  }

  out += "],\"tracks\":[";
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const LibraryTrack& track = *tracks[i];
    if (i) out.push_back(',');
    bool first = true;
    out.push_back('{');
    appendText(out, "id", track.id, first);
    appendText(out, "url", trackPath(path, settings, track.id), first);
    appendText(out, "title", track.title, first);
    appendText(out, "artist", track.artist, first);
    appendText(out, "album", track.album, first);
    if (track.albumArtist) appendText(out, "albumArtist", *track.albumArtist, first);
    if (track.duration) {
      appendJsonKey(out, "duration", first);
      if (std::isfinite(*track.duration)) {
        appendJsonNumber(out, *track.duration);
      } else {
        snapshot.encodingProblem = "A track's duration is not a finite number.";
        out += "null";
      }
    }
    if (track.artworkID) appendText(out, "artwork", artworkPath(path, settings, *track.artworkID), first);
    if (settings.duplicatesHidden) {
      if (auto kept = duplicates.find(track.id); kept != duplicates.end()) {
        appendText(out, "duplicateOf", kept->second, first);
      }
    }
    out.push_back('}');
  }

  out += "],\"duplicatesHidden\":";
  out += settings.duplicatesHidden ? "true" : "false";
  out += ",\"refreshHours\":";
  appendJsonInteger(out, settings.refreshHours);
  if (settings.notice) {
    out += ",\"notice\":";
    appendJsonString(out, *settings.notice, pageJson);
  }
  out.push_back('}');
  return snapshot;
}

platform::Utf8Text encodeLibrarySnapshot(LibrarySnapshot snapshot) {
  if (snapshot.encodingProblem) throw LibraryError(LibraryError::Code::encoding, *snapshot.encodingProblem);
  return platform::Utf8Text::from(std::move(snapshot.text));
}

}  // namespace quillmere::library
