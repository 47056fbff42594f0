#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <optional>

#include "cast-bridge/ReceiverSession.hpp"
#include "platform/runtime/Clock.hpp"

namespace quillmere::cast {

struct ConfirmationTiming {
  // From the LOAD reply: how long a receiver may take to start the item.
  platform::BootClock::duration deadline = std::chrono::seconds(8);
  // Between looks at the receiver's status.
  platform::BootClock::duration pollInterval = std::chrono::milliseconds(300);
};

// Loads `media` and waits until the receiver plays it (or holds it paused,
// when `autoplay` is false). A receiver acknowledges a LOAD before it knows
// whether it can fetch and decode the item: the reply may still say IDLE or
// BUFFERING, or describe the item before, so statuses count only once they
// are known to describe this item ("fresh"). One play command is sent when a
// fresh item sits paused although autoplay was asked for.
//
// Fails with the LOAD's or the play command's own error, with the wait's
// cancellation, or with the CastFailure "The Chromecast opened, but playback
// couldn’t start." when the session disconnected, the item went idle with a
// reason, or the deadline passed; only that last failure stops the item, and
// only while the receiver still plays it.
//
// Threads: the caller's (main) task; `clock` times the deadline and the waits.
asio::awaitable<corvane::MediaStatus> confirmPlayback(ReceiverSession& session, platform::Clock& clock,
                                                      ConfirmationTiming timing, corvane::MediaInformation media,
                                                      bool autoplay, std::optional<double> position);

}  // namespace quillmere::cast
