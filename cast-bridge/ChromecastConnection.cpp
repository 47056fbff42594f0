// One receiver at a time: connecting, the status the page polls, volume,
// mute and the transport of what this bridge loaded, and disconnecting.
#include <cmath>

#include "cast-bridge/CastTexts.hpp"
#include "cast-bridge/Chromecast.hpp"
#include "server/CastFailure.hpp"

namespace quillmere::cast {

nlohmann::json Chromecast::status() {
  if (!selected_) return {{"connected", false}};
  if (!env_.session->isConnected()) {
    // The session never reconnects by itself: every poll says the same until
    // the page connects or disconnects.
    releaseFiles(true);
    return {{"connected", false},
            {"error", std::string(texts::lostPrefix) + selected_->name + std::string(texts::lostSuffix)}};
  }
  std::optional<corvane::MediaStatus> current;
  if (mediaIsCurrent()) current = env_.session->mediaStatus();
  if (mediaID_ && !current) {
    // The receiver plays something else now, or nothing: what this bridge
    // shared for it is no longer needed.
    mediaID_.reset();
    trackID_.reset();
    duration_.reset();
    releaseFiles(true);
  }

  nlohmann::json state = failedLoad_ ? "ERROR" : "READY";
  nlohmann::json reason = "";
  nlohmann::json position = 0;
  nlohmann::json duration = duration_ ? nlohmann::json(*duration_) : nlohmann::json(nullptr);
  if (current) {
    state = current->playerState.rawValue();
    if (current->idleReason) reason = current->idleReason->rawValue();
    double elapsed = 0;
    if (const auto date = env_.session->mediaStatusDate())
      elapsed = std::max(0.0, std::chrono::duration<double>(env_.now() - *date).count());
    position = current->estimatedTime(elapsed).value_or(0.0);
    if (current->media && current->media->duration) duration = *current->media->duration;
  }
  const auto volume = env_.session->volume();
  return {
      {"connected", true},
      {"device", selected_->name},
      {"id", selected_->id},
      {"track", trackID_ ? nlohmann::json(*trackID_) : nlohmann::json(nullptr)},
      {"state", std::move(state)},
      {"reason", std::move(reason)},
      {"position", std::move(position)},
      {"duration", std::move(duration)},
      {"volume", volume ? nlohmann::json(*volume) : nlohmann::json(nullptr)},
      {"muted", env_.session->isMuted()},
  };
}

asio::awaitable<void> Chromecast::connect(const BodyFields& body) {
  const auto id = fieldOf(body, "id");
  std::optional<corvane::CastDevice> device;
  for (const auto& listed : devices_) {
    if (id && listed.id == *id) {
      device = listed;
      break;
    }
  }
  if (!device) throw server::CastFailure(std::string(texts::deviceGone));
  co_await disconnect();
  auto connecting = env_.session->connect(*device);
  co_await std::move(connecting);
  selected_ = std::move(device);
}

asio::awaitable<void> Chromecast::disconnect() {
  auto& session = *env_.session;
  if (session.isConnected() && receiverSessionID_ && session.hasClient()) {
    auto asking = session.receiverStatus();
    const auto receiver = co_await std::move(asking);
    const auto application = receiver.application(session.appID());
    const auto media = session.mediaStatus();
    // Only the application this bridge's load ran in, and only while it still
    // shows that item or nothing: another sender's media keeps playing.
    if (application && application->sessionId == *receiverSessionID_ &&
        (mediaIsCurrent() || !media || media->isIdle())) {
      auto stopping = session.stopApplication(*application);
      co_await std::move(stopping);
    }
  }
  auto ending = session.disconnect();
  co_await std::move(ending);
  selected_.reset();
  localHost_.reset();
  mediaID_.reset();
  receiverSessionID_.reset();
  trackID_.reset();
  duration_.reset();
  failedLoad_ = false;
  releaseFiles(true);
}

asio::awaitable<void> Chromecast::setVolume(double level) {
  // Raising the volume of a muted receiver is meant to be heard; 0 leaves it muted.
  if (level > 0 && env_.session->isMuted()) {
    auto unmuting = env_.session->setMuted(false);
    co_await std::move(unmuting);
  }
  auto setting = env_.session->setVolume(level);
  co_await std::move(setting);
}

asio::awaitable<void> Chromecast::seek(const BodyFields& body) {
  const auto value = parseNumber(fieldOf(body, "value").value_or(""));
  if (!value || !std::isfinite(*value) || *value < 0) throw server::CastFailure(std::string(texts::invalidPosition));
  auto seeking = env_.session->seek(*value);
  co_await std::move(seeking);
}

}  // namespace quillmere::cast
