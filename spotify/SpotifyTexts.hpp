#pragma once

#include <string_view>

// The sentences the person sees, exactly as the page shows them.
namespace quillmere::spotify::texts {

// The bridge.
inline constexpr std::string_view invalidRequest = "Invalid Spotify request.";
inline constexpr std::string_view temporary = "Couldn\u2019t reach Spotify. Try again in a moment.";
inline constexpr std::string_view unknownAction = "Unknown Spotify action.";
inline constexpr std::string_view chooseDevice = "Choose a Spotify device.";
inline constexpr std::string_view playbackStopped = "Quillmere playback stopped.";

// Tokens.
inline constexpr std::string_view connectToContinue = "Connect your Spotify account to continue.";
inline constexpr std::string_view disconnected = "Spotify is disconnected.";
inline constexpr std::string_view signInRevoked = "Your Spotify sign-in expired or was revoked. Sign in again.";
inline constexpr std::string_view renewalFailed = "Spotify couldn\u2019t renew your sign-in. Try again shortly.";
inline constexpr std::string_view signInRejected = "Spotify rejected the sign-in. Check the Client ID and redirect URI.";
inline constexpr std::string_view signInUnavailable = "Spotify sign-in is temporarily unavailable.";

// Sign-in.
inline constexpr std::string_view enterClientID = "Enter the Client ID from your Spotify Developer Dashboard.";
inline constexpr std::string_view signInAlreadyOpen = "A Spotify sign-in is already open.";
inline constexpr std::string_view secureSignInFailed = "Couldn\u2019t start secure Spotify sign-in.";
inline constexpr std::string_view browserRefused = "Couldn\u2019t open Spotify sign-in in your browser.";
inline constexpr std::string_view signInDidNotStart =
    "Couldn\u2019t start Spotify sign-in. Try Browser fallback in First-time setup.";
inline constexpr std::string_view didNotReturn =
    "Spotify didn\u2019t return to Quillmere. Try Browser fallback in First-time setup.";
inline constexpr std::string_view signInCancelledByPerson = "Spotify sign-in cancelled.";
inline constexpr std::string_view signInDeclined = "Spotify sign-in was declined.";
inline constexpr std::string_view signInOvertaken = "Spotify sign-in was cancelled.";

// The Web API.
inline constexpr std::string_view rateLimited = "Spotify is limiting requests. Try again shortly.";
inline constexpr std::string_view unauthorised = "Spotify couldn\u2019t authorize this request. Try again shortly.";
inline constexpr std::string_view playerNotFound = "Open Spotify on a device and start playing, then try again.";
inline constexpr std::string_view contentNotFound = "Spotify couldn\u2019t find accessible content for this request.";
inline constexpr std::string_view playerBlocked =
    "Spotify blocked this action. Check Premium and your app\u2019s user access.";
inline constexpr std::string_view accessDenied =
    "Spotify denied access. If this is an invited-user build, check that your Spotify account is on the app\u2019s "
    "allowlist.";
inline constexpr std::string_view otherStatus = "Spotify couldn\u2019t complete that action.";

// Playback control.
inline constexpr std::string_view streamingPermission = "Reconnect Spotify to allow playback in Quillmere.";
inline constexpr std::string_view badSeek = "Choose a position in the current Spotify track.";
inline constexpr std::string_view noSettingDevice = "Choose a Spotify playback device first.";
inline constexpr std::string_view badVolume = "Choose a valid volume.";
inline constexpr std::string_view localVolumeFailed = "Spotify couldn\u2019t change the volume on this computer.";
inline constexpr std::string_view badShuffle = "Choose a valid shuffle setting.";
inline constexpr std::string_view badRepeat = "Choose a valid repeat setting.";
inline constexpr std::string_view badSong = "Choose a Spotify song.";
inline constexpr std::string_view badSelection = "Choose a Spotify song, album, or playlist.";

// The playback page.
inline constexpr std::string_view invalidPlaybackRequest = "Invalid playback request.";
inline constexpr std::string_view playbackAuthorizationExpired = "Spotify playback authorization expired.";

// Browsing.
inline constexpr std::string_view tooManyResults = "Spotify returned too many results to page through.";
inline constexpr std::string_view chooseView = "Choose a Spotify library or catalog view.";
inline constexpr std::string_view chooseReleaseType = "Choose a Spotify release type.";
inline constexpr std::string_view enterSearch = "Enter a Spotify catalog search.";
inline constexpr std::string_view allowListeningHistory = "Allow Spotify listening history to see these albums.";

// Playlist import.
inline constexpr std::string_view enterPlaylistLink = "Enter a Spotify playlist link.";
inline constexpr std::string_view differentOwner =
    "Spotify lists a different owner for this playlist. Import a CSV, or use the link to a copy you own.";
inline constexpr std::string_view couldNotReadPlaylist = "Couldn\u2019t read the Spotify playlist.";
inline constexpr std::string_view noImportableSongs = "This playlist has no importable songs.";

// Playlist edits.
inline constexpr std::string_view allowPlaylistEdits = "Allow Spotify edits to add songs to playlists.";
inline constexpr std::string_view allowPrivatePlaylist = "Allow Spotify edits to create a private playlist.";
inline constexpr std::string_view accountChangedPicker = "The Spotify account changed. Open the playlist picker again.";
inline constexpr std::string_view couldNotLoadPlaylists = "Couldn\u2019t load your Spotify playlists.";
inline constexpr std::string_view enterPlaylistName = "Enter a playlist name with 1 to 100 characters.";
inline constexpr std::string_view unconfirmedPlaylist =
    "Spotify couldn\u2019t confirm the new playlist. Check your Spotify playlists before retrying.";
inline constexpr std::string_view choosePlaylistAndSong = "Choose a Spotify playlist and a song.";
inline constexpr std::string_view creationDenied = "Spotify didn\u2019t allow Quillmere to create a playlist on this account.";
inline constexpr std::string_view additionDenied =
    "Spotify didn\u2019t allow edits to that playlist. Choose one you own or can collaborate on.";

// Saved items.
inline constexpr std::string_view chooseSongOrAlbum = "Choose a Spotify song or album.";
inline constexpr std::string_view accountChanged = "The Spotify account changed. Try again.";
inline constexpr std::string_view allowLibraryEdits = "Allow Spotify edits to update your library.";

}  // namespace quillmere::spotify::texts
