#pragma once

#include <string_view>

// The sentences the "chromecast" bridge answers with, exactly as the page
// shows them.
namespace quillmere::cast::texts {

inline constexpr std::string_view invalidRequest = "Invalid Chromecast request.";
inline constexpr std::string_view busy = "Chromecast is processing another request.";
inline constexpr std::string_view deviceGone = "This Chromecast is no longer available.";
inline constexpr std::string_view chooseFirst = "Choose a Chromecast first.";
inline constexpr std::string_view selectTrackToPlay = "Select a track to play on this Chromecast.";
inline constexpr std::string_view invalidPosition = "Choose a valid playback position.";
inline constexpr std::string_view unknownAction = "Unknown Chromecast action.";
inline constexpr std::string_view cannotOpenAudio = "Chromecast couldn\u2019t open this audio. Check the file format or stream link.";
inline constexpr std::string_view cannotReach = "Couldn\u2019t reach the Chromecast. Check its connection and try again.";

inline constexpr std::string_view discoveryUnavailable =
    "Chromecast discovery is unavailable. Check that the Avahi daemon is running and that the firewall allows "
    "multicast DNS on the local network.";
// + the receiver's name + lostSuffix
inline constexpr std::string_view lostPrefix = "The connection to ";
inline constexpr std::string_view lostSuffix = " was lost.";

inline constexpr std::string_view unsupportedUpload = "Choose a supported audio file under 512 MB for Chromecast.";
inline constexpr std::string_view cannotPrepareFile = "Couldn\u2019t prepare this file for Chromecast.";
inline constexpr std::string_view cannotReadFile = "Couldn\u2019t read this file for Chromecast.";

inline constexpr std::string_view noRoute = "Couldn\u2019t find a network route to this Chromecast.";
inline constexpr std::string_view noLocalAddress = "Couldn\u2019t find this computer\u2019s address for local audio.";

inline constexpr std::string_view sourceUnavailable = "The selected audio file is unavailable.";
inline constexpr std::string_view conversionFailed =
    "This Chromecast couldn\u2019t play the original file, and Quillmere couldn\u2019t convert it to stereo AAC.";

inline constexpr std::string_view playbackDidNotStart = "The Chromecast opened, but playback couldn\u2019t start.";

inline constexpr std::string_view selectTrackToCast = "Select a track to cast.";
inline constexpr std::string_view incompleteUpload = "Couldn\u2019t prepare the full file for Chromecast.";
inline constexpr std::string_view inaccessibleLink = "This link isn\u2019t accessible to Chromecast.";
inline constexpr std::string_view streamFailed =
    "This Chromecast couldn\u2019t play the stream directly. Try another station or link.";
inline constexpr std::string_view connectionLost = "The Chromecast connection was lost.";
inline constexpr std::string_view fetchFailed =
    "Chromecast couldn\u2019t fetch audio from this computer. Check that both devices are on the same network and "
    "that the firewall lets Quillmere accept incoming connections.";

}  // namespace quillmere::cast::texts
