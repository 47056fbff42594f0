/*
 * Collects stream chunks in one buffer and cuts out each complete frame, leaving a partial one for
 * the next call.
 */
#include "corvane/wire/FrameDecoder.hpp"

#include "corvane/wire/CastError.hpp"
#include "corvane/wire/FrameCodec.hpp"

#include <string>

namespace corvane {

namespace {
constexpr std::size_t headerLength = 4;
}

std::vector<CastMessage> FrameDecoder::append(ByteView bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  std::vector<CastMessage> messages;

  // Drops what has been decoded, also when this call ends in a failure.
  struct Compact {
    FrameDecoder& decoder;
    ~Compact() {
      auto& buffer = decoder.buffer_;
      // With nothing left over, swapping with an empty buffer also releases the memory, which an
      // erase would keep.
      if (decoder.start_ == buffer.size()) {
        Bytes().swap(buffer);
      } else if (decoder.start_ > 0) {
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(decoder.start_));
      }
      decoder.start_ = 0;
    }
  } compact{*this};

  while (buffer_.size() - start_ >= headerLength) {
    const std::uint8_t* header = buffer_.data() + start_;
    const std::uint32_t length = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                                 (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
    // Checked before waiting for the body, so an oversized frame fails as soon as its header is
    // in.
    if (length > FrameCodec::maximumFrameLength) {
      throw CastError::malformedMessage("Frame length " + std::to_string(length) + " exceeds limit");
    }
    if (buffer_.size() - start_ < headerLength + length) break;
    // The view points into buffer_, which must not change until decoding is done. start_ moves
    // only afterwards, so a frame that throws stays in front.
    messages.push_back(CastMessage::fromSerialized(ByteView(header + headerLength, length)));
    start_ += headerLength + length;
  }
  return messages;
}

}  // namespace corvane
