/*
 * Turns the catalog into the JSON document the page shows and the table of paths the server may
 * serve for it. One pass over the distinct tracks fills both, so a path enters the document and
 * the table together. A second pass lists the folders. Building does not throw for a duration JSON
 * cannot hold: it records the problem, and encoding throws it later.
 */
#include "library/bridge/LibrarySnapshot.hpp"

#include <cmath>
#include <unordered_set>

#include "library/ExactDuplicateIndex.hpp"
#include "library/FileUrl.hpp"
#include "library/LibraryError.hpp"

namespace quillmere::library {

LibrarySnapshot buildLibrarySnapshot(const std::vector<LibraryFolder>& folders, const DuplicateMap& duplicates,
                                     const SnapshotSettings& settings) {
  LibrarySnapshot snapshot;
  const auto tracks = distinctTracks(folders);
  // Room for the most a track can add, one audio path and one artwork path.
  snapshot.media.reserve(tracks.size() * 2);
  auto trackList = nlohmann::json::array();
  trackList.get_ref<nlohmann::json::array_t&>().reserve(tracks.size());
  const std::string trackRoot = settings.mediaRoot + "/track/";
  const std::string artRoot = settings.mediaRoot + "/art/";
  for (const LibraryTrack* track : tracks) {
    std::string url = trackRoot + track->id;
    // The table copies the path before the summary below moves it away; swapping the two would
    // register an empty key.
    snapshot.media.insert_or_assign(url, track->file.path());
    nlohmann::json summary = {{"id", track->id},
                              {"url", std::move(url)},
                              {"title", track->title},
                              {"artist", track->artist},
                              {"album", track->album}};
    if (track->albumArtist) summary["albumArtist"] = *track->albumArtist;
    if (track->duration) {
      // The JSON library would write such a number as null without complaint, so it has to be
      // caught here.
      if (!std::isfinite(*track->duration)) snapshot.encodingProblem = "A track's duration is not a finite number.";
      summary["duration"] = *track->duration;
    }
    if (track->artworkID) {
      std::string art = artRoot + *track->artworkID;
      // Tracks can share an artwork id, so a repeat leaves the first entry alone. Id "ab" is
      // served at ".../art/ab" from the file "ab.jpg".
      snapshot.media.try_emplace(art, settings.artworkDirectory / (*track->artworkID + ".jpg"));
      summary["artwork"] = std::move(art);
    }
    if (settings.duplicatesHidden) {
      if (auto kept = duplicates.find(track->id); kept != duplicates.end()) summary["duplicateOf"] = kept->second;
    }
    trackList.push_back(std::move(summary));
  }

  auto folderList = nlohmann::json::array();
  for (const auto& folder : folders) {
    folderList.push_back({{"id", folder.id.upperText()},
                          {"name", displayText(folder.directory.filename())},
                          {"path", displayText(folder.directory)},
                          {"count", folder.tracks.size()},
                          {"unavailable", settings.unavailableFolders.contains(folder.id)}});
  }

  snapshot.document = {{"folders", std::move(folderList)},
                       {"tracks", std::move(trackList)},
                       {"duplicatesHidden", settings.duplicatesHidden},
                       {"refreshHours", settings.refreshHours}};
  if (settings.notice) snapshot.document["notice"] = *settings.notice;
  return snapshot;
}

std::string encodeLibrarySnapshot(const LibrarySnapshot& snapshot) {
  if (snapshot.encodingProblem) throw LibraryError(LibraryError::Code::encoding, *snapshot.encodingProblem);
  // Plain ASCII (other characters as \u escapes, which JSON.parse reads back):
  // WebKit then carries the one large argument as 8-bit text instead of
  // widening all of it to UTF-16 on the window's main thread.
  return snapshot.document.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace quillmere::library
