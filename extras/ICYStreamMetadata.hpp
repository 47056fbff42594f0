#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Bytes.hpp"

namespace quillmere::extras {

// The in-band metadata of one internet-radio stream (the ICY protocol): audio
// in runs of `interval` bytes, each followed by one length byte L and L x 16
// bytes of text such as "StreamTitle='Artist - Song';". Pure byte parsing, no
// sockets: chunks may split a run, a length byte or a block anywhere, because
// the state lives here. Audio bytes are only counted; at most one block (4080
// bytes) is ever held.
//
// Threads: a plain value, used by one thread at a time.
struct ICYStreamMetadata {
  // The largest "icy-metaint" a stream may announce (1 MiB of audio per block).
  static constexpr std::int64_t maxInterval = 1048576;
  // What one title may keep, in user-perceived characters.
  static constexpr std::size_t maxTitleCharacters = 300;

  explicit ICYStreamMetadata(std::int64_t interval);

  // Walks `chunk`; `onTitle` gets the title of every block that has one (an
  // empty title too), in stream order.
  void consume(platform::ByteView chunk, const std::function<void(const std::string&)>& onTitle);

  // The "StreamTitle" of one block: the text up to its first NUL, read as UTF-8
  // or else Windows-1252, between "StreamTitle='" (any case) and the first "';",
  // cut to 300 characters and trimmed. Nothing when the block has none.
  static std::optional<std::string> title(platform::ByteView block);

  // The interval a response header "icy-metaint" announces: a decimal integer
  // (optional sign, surrounding spaces and tabs allowed) from 1 to maxInterval.
  static std::optional<std::int64_t> intervalFromHeader(std::string_view value);

  std::int64_t interval;
  std::int64_t audioRemaining;
  std::int64_t metadataRemaining = 0;
  platform::Bytes metadata;
};

}  // namespace quillmere::extras
