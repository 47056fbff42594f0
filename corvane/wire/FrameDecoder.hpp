#pragma once

#include "corvane/wire/CastMessage.hpp"

#include <vector>

namespace corvane {

// Cuts the inbound byte stream into messages. One decoder per connection: after a
// failure the failed frame stays at the front, so every later append fails again;
// the owner ends the connection on the first one.
class FrameDecoder {
 public:
  // The messages completed by these bytes, in stream order (possibly none).
  // Throws CastError::malformedMessage.
  std::vector<CastMessage> append(ByteView bytes);

  std::size_t bufferedByteCount() const { return buffer_.size() - start_; }

 private:
  // Decoded frames are skipped by `start_` and dropped together at the end of
  // each call, so a chunk holding many frames is not shifted once per frame.
  Bytes buffer_;
  std::size_t start_ = 0;
};

}  // namespace corvane
