#include "cast-bridge/CorvaneReceiverSession.hpp"

#include "corvane/client/ReceiverController.hpp"
#include "corvane/wire/CastError.hpp"

namespace quillmere::cast {

CorvaneReceiverSession::CorvaneReceiverSession(asio::any_io_executor main, asio::any_io_executor background)
    : CorvaneReceiverSession(corvane::CastSession::make(std::move(main), std::move(background),
                                                        corvane::CastAppID::defaultMediaReceiver)) {}

CorvaneReceiverSession::CorvaneReceiverSession(std::shared_ptr<corvane::CastSession> session)
    : session_(std::move(session)) {
  session_->setReconnectsAutomatically(false);
}

std::optional<std::string> CorvaneReceiverSession::mediaApplicationSession() const {
  if (const auto& controller = session_->mediaController()) return controller->application().sessionId;
  return std::nullopt;
}

asio::awaitable<void> CorvaneReceiverSession::connect(corvane::CastDevice device) {
  // Named first: g++ 12 destroys objects made inside a co_await expression twice.
  auto connecting = session_->connect(std::move(device));
  co_await std::move(connecting);
}

asio::awaitable<void> CorvaneReceiverSession::disconnect() { co_await session_->disconnect(false); }

asio::awaitable<corvane::MediaStatus> CorvaneReceiverSession::load(corvane::MediaInformation media, bool autoplay,
                                                                   std::optional<double> startTime) {
  auto loading = session_->load(std::move(media), autoplay, startTime);
  co_return co_await std::move(loading);
}

asio::awaitable<void> CorvaneReceiverSession::play() { co_await session_->play(); }
asio::awaitable<void> CorvaneReceiverSession::pause() { co_await session_->pause(); }
asio::awaitable<void> CorvaneReceiverSession::stop() { co_await session_->stop(); }
asio::awaitable<void> CorvaneReceiverSession::seek(double position) { co_await session_->seek(position); }
asio::awaitable<void> CorvaneReceiverSession::setVolume(double level) { co_await session_->setVolume(level); }
asio::awaitable<void> CorvaneReceiverSession::setMuted(bool muted) { co_await session_->setMuted(muted); }

asio::awaitable<std::optional<corvane::MediaStatus>> CorvaneReceiverSession::refreshMediaStatus() {
  // Held here: the session may drop its controller while the request runs.
  auto controller = session_->mediaController();
  if (!controller) co_return std::nullopt;
  co_return co_await controller->refreshStatus();
}

asio::awaitable<corvane::ReceiverStatus> CorvaneReceiverSession::receiverStatus() {
  auto client = session_->client();
  if (!client) throw corvane::CastError::notConnected();
  auto receiver = client->receiver();
  co_return co_await receiver.getStatus();
}

asio::awaitable<void> CorvaneReceiverSession::stopApplication(corvane::CastApplication application) {
  auto client = session_->client();
  if (!client) throw corvane::CastError::notConnected();
  auto receiver = client->receiver();
  auto stopping = receiver.stop(application);
  co_await std::move(stopping);
}

}  // namespace quillmere::cast
