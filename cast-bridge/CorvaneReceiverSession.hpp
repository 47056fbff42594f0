#pragma once

#include <memory>

#include "cast-bridge/ReceiverSession.hpp"
#include "corvane/session/CastSession.hpp"

namespace quillmere::cast {

// The bridge's session on the Cast library: one `corvane::CastSession` for the
// default media receiver that never reconnects by itself, so a lost
// connection stays lost until the page connects again.
class CorvaneReceiverSession final : public ReceiverSession {
 public:
  // `main` is the bridge's executor; the session's clients run on `background`.
  CorvaneReceiverSession(asio::any_io_executor main, asio::any_io_executor background);
  explicit CorvaneReceiverSession(std::shared_ptr<corvane::CastSession> session);

  const std::shared_ptr<corvane::CastSession>& session() const { return session_; }

  bool isConnected() const override { return session_->isConnected(); }
  std::optional<double> volume() const override { return session_->volume(); }
  bool isMuted() const override { return session_->isMuted(); }
  std::optional<corvane::MediaStatus> mediaStatus() const override { return session_->mediaStatus(); }
  std::optional<Date> mediaStatusDate() const override { return session_->mediaStatusDate(); }
  std::optional<std::string> mediaApplicationSession() const override;
  bool hasClient() const override { return session_->client() != nullptr; }
  corvane::CastAppID appID() const override { return session_->appID(); }

  asio::awaitable<void> connect(corvane::CastDevice device) override;
  asio::awaitable<void> disconnect() override;
  asio::awaitable<corvane::MediaStatus> load(corvane::MediaInformation media, bool autoplay,
                                             std::optional<double> startTime) override;
  asio::awaitable<void> play() override;
  asio::awaitable<void> pause() override;
  asio::awaitable<void> stop() override;
  asio::awaitable<void> seek(double position) override;
  asio::awaitable<void> setVolume(double level) override;
  asio::awaitable<void> setMuted(bool muted) override;
  asio::awaitable<std::optional<corvane::MediaStatus>> refreshMediaStatus() override;
  asio::awaitable<corvane::ReceiverStatus> receiverStatus() override;
  asio::awaitable<void> stopApplication(corvane::CastApplication application) override;

 private:
  std::shared_ptr<corvane::CastSession> session_;
};

}  // namespace quillmere::cast
