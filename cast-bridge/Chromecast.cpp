// The bridge's entry: acceptance, the dispatcher with its busy rule, how
// results and failures become replies, and giving files up.
#include "cast-bridge/Chromecast.hpp"

#include <asio/co_spawn.hpp>

#include <cmath>

#include "bridges/TextFields.hpp"
#include "cast-bridge/CastTexts.hpp"
#include "library/bridge/BridgeMessages.hpp"
#include "platform/runtime/ScopedFlag.hpp"
#include "server/CastFailure.hpp"
#include "server/CastFileShare.hpp"

namespace quillmere::cast {
namespace {

[[noreturn]] void refuse(std::string_view sentence) { throw server::CastFailure(std::string(sentence)); }

// Only a CastFailure speaks to the page in its own words.
std::string replyText(std::exception_ptr failure, const std::string& action) {
  try {
    std::rethrow_exception(failure);
  } catch (const server::CastFailure& known) {
    return known.errorDescription();
  } catch (...) {
  }
  return std::string(action == "load" ? texts::cannotOpenAudio : texts::cannotReach);
}

}  // namespace

std::shared_ptr<Chromecast> Chromecast::create(std::string origin, bridges::CastServices services,
                                               Environment environment) {
  return std::shared_ptr<Chromecast>(new Chromecast(std::move(origin), std::move(services), std::move(environment)));
}

Chromecast::Chromecast(std::string origin, bridges::CastServices services, Environment environment)
    : origin_(std::move(origin)),
      originUrl_(platform::Url::make(origin_)),
      services_(std::move(services)),
      env_(std::move(environment)) {
  if (!env_.clock) env_.clock = std::make_shared<platform::SystemBootClock>();
  if (!env_.now) env_.now = [] { return std::chrono::system_clock::now(); };
}

Chromecast::~Chromecast() = default;

bool Chromecast::acceptsSender(const platform::WebView& view) const {
  return library::sentFromWindow(window_, view, false);
}

std::string Chromecast::refusalText() const { return std::string(texts::invalidRequest); }

void Chromecast::receive(const nlohmann::json& body, platform::BridgeReply reply) { handle(body, std::move(reply)); }

void Chromecast::handle(const nlohmann::json& body, platform::BridgeReply reply) {
  auto fields = bridges::textFields(body, "action");
  if (!fields) {
    reply.error(texts::invalidRequest);
    return;
  }
  std::string action = fields->at("action");
  auto work = perform(action, std::move(*fields));
  asio::co_spawn(env_.main, std::move(work),
                 [self = shared_from_this(), action, reply = std::move(reply)](std::exception_ptr failure,
                                                                                nlohmann::json value) mutable {
                   if (failure)
                     reply.error(replyText(failure, action));
                   else
                     reply.value(value);
                 });
}

asio::awaitable<nlohmann::json> Chromecast::perform(std::string action, BodyFields body) {
  // Held for the whole command: the shell may drop the bridge meanwhile.
  auto self = shared_from_this();
  if (action == "discover") {
    startDiscovery();
    co_return true;
  }
  if (action == "stopDiscovery") {
    stopDiscovery();
    co_return true;
  }
  if (action == "devices") co_return devicesReply();
  if (action == "status") co_return status();

  if (busy_) refuse(texts::busy);
  platform::ScopedFlag scope(busy_);
  if (action == "disconnect") {
    co_await disconnect();
    co_return status();
  }
  if (action == "connect") {
    co_await connect(body);
    co_return status();
  }
  if (!env_.session->isConnected()) refuse(texts::chooseFirst);
  if (action == "beginFile") co_return beginFile(body);
  if (action == "appendFile") {
    appendFile(body);
    co_return true;
  }
  if (action == "discardFile") {
    discardFile(body);
    co_return true;
  }
  if (action == "load") {
    co_await load(body);
    co_return status();
  }
  if (action == "volume") {
    const auto value = parseNumber(fieldOf(body, "value").value_or(""));
    if (value && std::isfinite(*value) && *value >= 0 && *value <= 1) {
      co_await setVolume(*value);
      co_return status();
    }
  }
  if (action == "mute") {
    auto muting = env_.session->setMuted(fieldOf(body, "value") == "true");
    co_await std::move(muting);
    co_return status();
  }
  if (!mediaIsCurrent()) refuse(texts::selectTrackToPlay);
  if (action == "play" || action == "pause") {
    auto command = action == "play" ? env_.session->play() : env_.session->pause();
    co_await std::move(command);
    co_return status();
  }
  if (action == "seek") {
    co_await seek(body);
    co_return status();
  }
  refuse(texts::unknownAction);
}

bool Chromecast::mediaIsCurrent() const {
  const auto status = env_.session->mediaStatus();
  return mediaID_ && status && status->mediaSessionId == *mediaID_;
}

void Chromecast::releaseFiles(bool includePending) {
  if (share_) services_.stopShare(share_);
  share_.reset();
  if (currentUpload_) platform::PrivateFolder::removeFile(*currentUpload_);
  currentUpload_.reset();
  if (includePending && upload_) upload_->remove();
  if (includePending) upload_.reset();
}

void Chromecast::close() {
  stopDiscovery();
  releaseFiles(true);
  inFlight_->close();
}

}  // namespace quillmere::cast
