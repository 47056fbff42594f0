#pragma once

#include "server/Connection.hpp"
#include "server/StreamContext.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::server {

// One request for a local file, as the router (or a Cast share) hands it over.
struct FileRequest {
  std::filesystem::path file;
  std::string contentType;           // of a successful answer
  std::optional<std::string> range;  // the trimmed Range value, if the request had one
  bool headOnly = false;
  // Added to every answer except the 404 for a file that cannot be opened for
  // reading and the 500 (the Cast shares put their CORS lines here).
  std::vector<std::string> extraHeaders;
};

// A file is never held whole: it is read in blocks of this size, one block per
// answer in memory at a time.
inline constexpr std::size_t fileChunkSize = 131072;

// Answers the request with the whole file or one byte range of it and closes
// the connection. Reads and sends alternate: the next block is read on the
// worker pool only after the previous one has been written. Call it on the
// worker pool; it returns before the body has been sent.
void sendFile(std::shared_ptr<Connection> connection, FileRequest request, const StreamContext& context);

}  // namespace quillmere::server
