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
// Until browsing, playlists and playback inside the program are built.
inline constexpr std::string_view notAvailableYet = "This Spotify feature isn\u2019t available yet.";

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

// Playback.
inline constexpr std::string_view streamingPermission = "Reconnect Spotify to allow playback in Quillmere.";

}  // namespace quillmere::spotify::texts
