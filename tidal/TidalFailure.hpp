#pragma once

// Threads: pure functions.

#include <exception>
#include <string>
#include <string_view>

namespace quillmere::tidal {

// The one sentence the page sees when the action `action` fails with `error`:
// chosen by the action first and the kind of error second; no error's own
// text reaches the page except a preview's sentence.
std::string failureText(std::string_view action, const std::exception_ptr& error);

// The sentence for a failure kind that the preview page reports.
std::string previewFailureSentence(std::string_view kind);

inline constexpr std::string_view refusedRequestText = "Invalid TIDAL request.";
inline constexpr std::string_view unplayablePreviewText = "TIDAL didn\u2019t provide a playable preview for this song.";
inline constexpr std::string_view previewExpiredText = "TIDAL preview connection expired.";

}  // namespace quillmere::tidal
