#pragma once

#include <chrono>

namespace quillmere::server {

// Every fixed delay of the server, so tests can shorten them.
struct ServerTiming {
  // A peer gets this long from acceptance to the end of its request head; a
  // silent or trickling client would otherwise hold a descriptor for ever.
  std::chrono::steady_clock::duration requestHeadLimit = std::chrono::seconds(8);
  // A Cast file share not listening by then is reported to the bridge as a failure.
  std::chrono::steady_clock::duration castShareReadyLimit = std::chrono::seconds(8);
};

}  // namespace quillmere::server
