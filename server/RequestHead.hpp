#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::server {

// Collects the bytes of one request head as they arrive, bounded in size. No
// sockets here: the connection feeds it, and so does the fuzzer.
class RequestHeadBuffer {
 public:
  // One read from a connection asks for at most this many bytes.
  static constexpr std::size_t readSize = 8192;
  // A head (with whatever followed it in the same reads) may not exceed this.
  static constexpr std::size_t maxBytes = 16384;

  enum class State { needMore, complete, tooLarge };

  // Appends bytes and says whether the head is complete. The size limit is
  // tested before the search for the blank line, so an oversized buffer is
  // refused even when it holds a complete head.
  State append(std::string_view bytes);

  // The head's text before the first CR LF CR LF, decoded as lossy UTF-8.
  // Only meaningful once `append` answered `complete`.
  std::string headText() const;

 private:
  std::string bytes_;
  std::optional<std::size_t> end_;
};

// A request head split into its parts. Lines are separated by CR LF; the
// request line is split at spaces with empty pieces dropped.
struct RequestHead {
  std::vector<std::string> requestLine;
  std::vector<std::string> headerLines;

  static RequestHead parse(std::string_view text);

  // The value of the first header line whose name matches `lowerName` (ASCII
  // case-insensitively, the colon directly after it), with tabs and space
  // separators trimmed at both ends. Later lines of the same name are ignored.
  std::optional<std::string> header(std::string_view lowerName) const;
};

}  // namespace quillmere::server
