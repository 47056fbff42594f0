#pragma once

// The two readers behind loadAssetMetadata; internal to this folder.
#include <filesystem>
#include <optional>

#include "platform/media/AssetMetadata.hpp"

namespace quillmere::platform::detail {

// A read-only descriptor that refuses a symbolic link as the last component,
// or -1.
int openMediaFile(const std::filesystem::path& file);

// Nothing when TagLib has no reader for the extension or the file is not valid.
std::optional<AssetMetadata> readWithTagLib(const std::filesystem::path& file);

// Nothing when no whitelisted demuxer accepts the file.
std::optional<AssetMetadata> readWithFfmpeg(const std::filesystem::path& file);

}  // namespace quillmere::platform::detail
