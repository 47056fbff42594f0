#pragma once

// Threads: any thread, but these block on the disk: call them from the worker pool,
// or from the main thread only for small files (settings). Two writers of the same
// file must be serialised by their owner.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/runtime/Bytes.hpp"
#include "platform/store/FileFlush.hpp"

namespace quillmere::platform {

// Replaces `file` with `contents` so that a crash at any moment leaves either the
// old file or the new one, never a partial one: a temporary file is created with
// O_EXCL in the same folder, written, fsync'd, renamed over `file`, and the folder
// fsync'd. Throws std::system_error (the temporary file is removed) on failure.
// A process killed mid-write leaves its temporary behind; nothing reads it.
void writeFileAtomically(const std::filesystem::path& file, ByteView contents,
                         const FileFlush& flush = *FileFlush::system());

// One file of a batch: a name within the batch's folder and its contents.
struct NamedFile {
  std::string name;
  Bytes contents;
};

// Writes many files into one folder as durably as writeFileAtomically, with two
// flushes in all instead of two for each file: each file goes to a temporary of
// its own, then the file system is flushed once, each temporary is renamed over
// its name, and the folder is flushed once. No name ever shows a partial file.
// Answers, file by file, whether it now stands under its name (a temporary
// that cannot be written or renamed is removed and its file skipped). Throws
// std::system_error when the folder cannot be opened or a flush fails; every
// temporary is removed then, and files already renamed are not known to be on
// the disk.
std::vector<bool> writeFilesAtomically(const std::filesystem::path& folder, std::span<const NamedFile> files,
                                       const FileFlush& flush = *FileFlush::system());

// Removes the temporaries that killed writers left in `folder`: regular files
// named as writeFileAtomically names them, and nothing else. While any write
// into the folder is under way, in this process or another, it removes nothing.
// Owners call it when they open their folder; failures are ignored. Answers how
// many it removed.
std::size_t removeStaleTemporaries(const std::filesystem::path& folder);

// The whole file, or nothing when it does not exist. Any other failure (a folder
// in its place, a read error) throws std::system_error, so a caller never takes
// an unreadable file for a missing one.
std::optional<Bytes> readFileIfPresent(const std::filesystem::path& file);

// Creates the folder and its parents (mode 0700 for the ones it creates), each
// new one durably.
void createPrivateFolders(const std::filesystem::path& folder);

}  // namespace quillmere::platform
