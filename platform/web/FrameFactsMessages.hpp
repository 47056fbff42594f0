#pragma once

// What the web process extension (extension/FrameFactsExtension.cpp) and the
// views in the UI process say to each other: plain C, as the extension is a
// module of its own that links nothing of ours.
namespace quillmere::platform::framefacts {

// A frame got a new document, before any of its scripts ran:
// (frame id t, main frame b, document URL s).
inline constexpr const char* documentMessage = "quillmere-frame-document";
// A click reached a file input of the main frame and its default action (the
// file chooser) may follow at once: (frame id t, document URL s). The click
// is being dispatched until the matching "ended" message.
inline constexpr const char* fileInputMessage = "quillmere-file-input";
inline constexpr const char* fileInputEndedMessage = "quillmere-file-input-ended";
// The isolated script world where the extension listens to clicks; the page's
// own scripts never see its functions.
inline constexpr const char* scriptWorld = "quillmere-frame-facts";

}  // namespace quillmere::platform::framefacts
