#pragma once

#include <asio/any_io_executor.hpp>

#include <memory>

namespace quillmere::server {

class PcmDecoderCache;

// What a streamed answer needs from the server that started it, without
// reaching into the server itself.
struct StreamContext {
  // The worker pool: file reads (and decoding) run here, several answers at once.
  asio::any_io_executor workers;
  // The serial executor for spectrum windows: one window decoded at a time.
  asio::any_io_executor spectrumQueue;
  // The server; an answer stops, closing its connection, once this is gone.
  std::weak_ptr<const void> owner;
  // Decoders kept between the windows of a track's samples; may be null.
  std::shared_ptr<PcmDecoderCache> pcmDecoders;
};

}  // namespace quillmere::server
