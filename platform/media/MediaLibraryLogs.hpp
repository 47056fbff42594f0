#pragma once

namespace quillmere::platform {

// FFmpeg and libvips print warnings about the user's files to stderr (a damaged
// frame, an estimated duration). The program reports failures through its own
// errors and logs nothing, so the application silences them once at start.
// Process-wide; call from the main thread before any media work.
void silenceMediaLibraryLogs();

}  // namespace quillmere::platform
