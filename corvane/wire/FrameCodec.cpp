/*
 * Puts the body length in front of an encoded message, so that FrameDecoder can tell where it
 * ends.
 */
#include "corvane/wire/FrameCodec.hpp"

namespace corvane::FrameCodec {

Bytes frame(const CastMessage& message) {
  const Bytes body = message.serialized();
  const auto length = static_cast<std::uint32_t>(body.size());
  Bytes out;
  out.reserve(body.size() + 4);
  // Most significant byte first: a 300-byte body starts with 00 00 01 2C.
  out.push_back(static_cast<std::uint8_t>(length >> 24));
  out.push_back(static_cast<std::uint8_t>(length >> 16));
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace corvane::FrameCodec
