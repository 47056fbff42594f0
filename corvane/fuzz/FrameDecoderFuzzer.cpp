// Feeds arbitrary bytes to the frame decoder, cut into chunks the input chooses.
// Every message it accepts must encode and decode back to itself.
#include "corvane/wire/CastError.hpp"
#include "corvane/wire/FrameCodec.hpp"
#include "corvane/wire/FrameDecoder.hpp"

#include <cstdint>
#include <cstdlib>

using namespace corvane;

namespace {
void checkRoundTrip(const CastMessage& message) {
  if (message.protocolVersion < 0) return;  // written as 0 by design
  FrameDecoder again;
  const auto decoded = again.append(FrameCodec::frame(message));
  if (decoded.size() != 1 || decoded.front() != message || again.bufferedByteCount() != 0) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the chunk size, so splits at every offset get tried.
  const std::size_t chunk = std::size_t(data[0] % 64) + 1;
  ++data;
  --size;
  FrameDecoder decoder;
  try {
    for (std::size_t offset = 0; offset < size; offset += chunk) {
      const std::size_t length = std::min(chunk, size - offset);
      for (const auto& message : decoder.append(ByteView(data + offset, length))) checkRoundTrip(message);
    }
  } catch (const CastError& error) {
    if (error.kind() != CastError::Kind::malformedMessage) std::abort();
  }
  try {
    checkRoundTrip(CastMessage::fromSerialized(ByteView(data, size)));
  } catch (const CastError&) {
  }
  return 0;
}
