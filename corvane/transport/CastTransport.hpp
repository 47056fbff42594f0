#pragma once

#include "corvane/wire/CastMessage.hpp"
#include "platform/runtime/AsyncStream.hpp"

#include <asio/awaitable.hpp>

namespace corvane {

// A byte transport to one receiver, used for one connection only. It knows nothing
// of frames: the client frames what it sends and cuts what it receives.
class CastTransport {
 public:
  virtual ~CastTransport() = default;

  // Connects; returns when bytes can flow. Throws CastError::connectionFailed, or
  // asio's operation_aborted when the waiting task is cancelled.
  virtual asio::awaitable<void> open() = 0;
  // Returns when the bytes have been written; several sends may be in flight at
  // once and are written one after another, each whole.
  virtual asio::awaitable<void> send(Bytes bytes) = 0;
  // Chunks in arrival order, then the end, or the failure that ended the connection.
  // One consumer reads it.
  virtual quillmere::platform::AsyncStream<Bytes>& inbound() = 0;
  // Ends the connection and the inbound stream; any number of times, in any state.
  virtual void close() = 0;
};

}  // namespace corvane
