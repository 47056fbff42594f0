#include "cast-bridge/PlaybackConfirmation.hpp"

#include "cast-bridge/CastTexts.hpp"
#include "server/CastFailure.hpp"

namespace quillmere::cast {
namespace {

bool hasState(const corvane::MediaStatus& status, const char* state) { return status.playerState.rawValue() == state; }

bool idleWithReason(const corvane::MediaStatus& status) {
  return hasState(status, "IDLE") && status.idleReason.has_value();
}

// What one confirmation knows of the item it loaded.
struct Tracking {
  bool hadPrevious = false;
  std::int64_t previousID = 0;
  std::string contentID;
  corvane::MediaStatus tracked;
  bool fresh = false;
  std::int64_t loadedID = 0;

  void startWith(const corvane::MediaStatus& reply) {
    tracked = reply;
    if (reply.mediaSessionId < 1)
      fresh = false;
    else if (!hadPrevious || reply.mediaSessionId != previousID)
      fresh = true;
    else
      fresh = !hasState(reply, "IDLE");
    if (fresh) loadedID = reply.mediaSessionId;
  }

  void observe(const std::optional<corvane::MediaStatus>& status) {
    if (!status || status->mediaSessionId < 1) return;
    if (fresh) {
      // Statuses of other media sessions say nothing about this item.
      if (status->mediaSessionId == loadedID) tracked = *status;
      return;
    }
    // The receiver kept the session id of the item before: only a status that
    // names this item's content tells that the new item is in it now.
    if (hadPrevious && status->mediaSessionId == previousID &&
        (!status->media || status->media->contentId != contentID))
      return;
    tracked = *status;
    fresh = true;
    loadedID = status->mediaSessionId;
  }
};

}  // namespace

asio::awaitable<corvane::MediaStatus> confirmPlayback(ReceiverSession& session, platform::Clock& clock,
                                                      ConfirmationTiming timing, corvane::MediaInformation media,
                                                      bool autoplay, std::optional<double> position) {
  Tracking tracking;
  if (const auto previous = session.mediaStatus()) {
    tracking.hadPrevious = true;
    tracking.previousID = previous->mediaSessionId;
  }
  tracking.contentID = media.contentId;
  auto loading = session.load(std::move(media), autoplay, position);
  tracking.startWith(co_await std::move(loading));
  const auto deadline = clock.now() + timing.deadline;
  bool playSent = false;

  for (;;) {
    bool failed = !session.isConnected();
    if (!failed && tracking.fresh) {
      if (hasState(tracking.tracked, "PLAYING")) co_return tracking.tracked;
      if (!autoplay && hasState(tracking.tracked, "PAUSED")) co_return tracking.tracked;
      failed = idleWithReason(tracking.tracked);
    }
    failed = failed || clock.now() >= deadline;
    if (failed) {
      const auto current = session.mediaStatus();
      if (tracking.fresh && current && current->mediaSessionId == tracking.loadedID) {
        try {
          auto stopping = session.stop();
          co_await std::move(stopping);
        } catch (...) {
          // The item is given up either way.
        }
      }
      throw server::CastFailure(std::string(texts::playbackDidNotStart));
    }
    if (tracking.fresh && autoplay && hasState(tracking.tracked, "PAUSED") && !playSent) {
      playSent = true;
      auto playing = session.play();
      co_await std::move(playing);
    } else {
      auto waiting = clock.sleepUntil(clock.now() + timing.pollInterval);
      co_await std::move(waiting);
    }

    tracking.observe(session.mediaStatus());
    if (!hasState(tracking.tracked, "PLAYING") && !idleWithReason(tracking.tracked) &&
        session.mediaApplicationSession()) {
      try {
        auto refreshing = session.refreshMediaStatus();
        tracking.observe(co_await std::move(refreshing));
      } catch (...) {
        // A failed status request is one look less, not the end of the wait.
      }
    }
  }
}

}  // namespace quillmere::cast
