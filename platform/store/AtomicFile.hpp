#pragma once

// Threads: any thread, but these block on the disk: call them from the worker pool,
// or from the main thread only for small files (settings). Two writers of the same
// file must be serialised by their owner.

#include <filesystem>
#include <optional>

#include "platform/runtime/Bytes.hpp"

namespace quillmere::platform {

// Replaces `file` with `contents` so that a crash at any moment leaves either the
// old file or the new one, never a partial one: a temporary file is created with
// O_EXCL in the same folder, written, fsync'd, renamed over `file`, and the folder
// fsync'd. Throws std::system_error (the temporary file is removed) on failure.
void writeFileAtomically(const std::filesystem::path& file, ByteView contents);

// The whole file, or nothing when it does not exist. Any other failure (a folder
// in its place, a read error) throws std::system_error, so a caller never takes
// an unreadable file for a missing one.
std::optional<Bytes> readFileIfPresent(const std::filesystem::path& file);

// Creates the folder and its parents (mode 0700 for the ones it creates).
void createPrivateFolders(const std::filesystem::path& folder);

}  // namespace quillmere::platform
