#include "tidal/TidalRemote.hpp"

#include <cmath>
#include <optional>

#include "bridges/TextFields.hpp"
#include "platform/runtime/TaskHandle.hpp"
#include "tidal/TidalError.hpp"
#include "tidal/TidalFailure.hpp"
#include "tidal/TidalIds.hpp"
#include "tidal/TrackDetails.hpp"

namespace quillmere::tidal {

namespace {

using Json = nlohmann::json;

// A required text: present and a string, else `code`.
std::string requiredText(const Json& body, const char* key, TidalErrorCode code = TidalErrorCode::badURL) {
  auto found = body.find(key);
  if (found == body.end() || !found->is_string()) throw TidalError(code);
  return found->get<std::string>();
}

// An optional text: absent, or of another type, counts as empty.
std::string optionalText(const Json& body, const char* key) {
  auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool requiredFlag(const Json& body, const char* key) {
  auto found = body.find(key);
  if (found == body.end() || !found->is_boolean()) throw TidalError(TidalErrorCode::badURL);
  return found->get<bool>();
}

std::optional<double> numberOf(const Json& body, const char* key) {
  auto found = body.find(key);
  if (found == body.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

bool isPlayerCommand(const std::string& action) {
  return action == "play" || action == "pause" || action == "seek" || action == "volume" || action == "playback";
}

// A failure record of the preview page becomes its sentence.
void throwIfFailure(const Json& result) {
  if (!result.is_object()) return;
  auto failure = result.find("failure");
  if (failure != result.end() && failure->is_string()) {
    throw PreviewError(previewFailureSentence(failure->get<std::string>()));
  }
}

}  // namespace

std::shared_ptr<TidalRemote> TidalRemote::create(const std::string& origin, TidalEnvironment environment,
                                                 PreviewSetup preview) {
  auto remote = std::shared_ptr<TidalRemote>(new TidalRemote(environment));
  std::weak_ptr<TidalRemote> weak = remote;
  PreviewPlayer::Setup setup;
  setup.main = environment.main;
  setup.clock = environment.clock;
  setup.pageHtml = std::move(preview.pageHtml);
  setup.trustedCertificates = std::move(preview.trustedCertificates);
  setup.credentials = [weak](bool usingAccount) -> asio::awaitable<Json> {
    auto self = weak.lock();
    if (!self) throw TidalError(TidalErrorCode::userAuthenticationRequired);
    auto asking = self->playbackCredentials(usingAccount);
    co_return co_await std::move(asking);
  };
  remote->preview_ = PreviewPlayer::create(std::move(setup));
  remote->developer_ = std::make_shared<DeveloperApp>(environment, [weak] {
    if (auto self = weak.lock()) self->stopPlayer();
  });
  remote->account_ = TidalAccount::create(origin, std::move(environment));
  return remote;
}

TidalRemote::TidalRemote(TidalEnvironment environment) : environment_(std::move(environment)) {}

void TidalRemote::setWindow(std::weak_ptr<platform::Window> window) { preview_->setWindow(std::move(window)); }

std::string TidalRemote::refusalText() const { return std::string(refusedRequestText); }

bool TidalRemote::receiveAuthorizationCallback(const std::string& url) {
  return account_->receiveAuthorizationCallback(url);
}

void TidalRemote::receive(const Json& body, platform::BridgeReply reply) {
  const auto* action = bridges::textField(body, "action");
  if (!action) {
    reply.error(refusedRequestText);
    return;
  }
  platform::spawn(environment_.main, run(*action, body, std::move(reply)));
}

asio::awaitable<void> TidalRemote::run(std::string action, Json body, platform::BridgeReply reply) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  Json value;
  try {
    auto handling = handle(action, std::move(body));
    value = co_await std::move(handling);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    reply.error(failureText(action, failure));
  } else {
    reply.value(value);
  }
}

void TidalRemote::stopPlayer() { preview_->stop(); }

asio::awaitable<Json> TidalRemote::connectionStatus() {
  auto self = shared_from_this();
  auto asking = account_->status();
  Json account = co_await std::move(asking);
  const bool connected = developer_->connected();
  co_return Json{{"connected", connected},
                 {"clientId", developer_->rememberedClientID()},
                 {"message", connected ? "TIDAL previews are enabled for this session."
                                       : "Connect a TIDAL developer app to play previews."},
                 {"account", std::move(account)}};
}

asio::awaitable<Json> TidalRemote::handle(std::string action, Json body) {
  auto self = shared_from_this();
  if (action == "status") {
    // Nothing to do but report.
  } else if (action == "accountConnect") {
    auto connecting = account_->connect();
    co_await std::move(connecting);
  } else if (action == "accountCancel") {
    account_->cancel();
  } else if (action == "accountDisconnect") {
    if (preview_->accountPlayback()) stopPlayer();
    auto leaving = account_->disconnect();
    co_await std::move(leaving);
  } else if (action == "library") {
    const std::string view = requiredText(body, "view");
    auto loading = account_->library(view, optionalText(body, "id"), optionalText(body, "cursor"),
                                     optionalText(body, "search"), optionalText(body, "type"));
    co_return co_await std::move(loading);
  } else if (action == "favorite") {
    const std::string id = requiredText(body, "id");
    const std::string type = requiredText(body, "type");
    const bool saved = requiredFlag(body, "saved");
    auto saving = account_->setFavorite(id, type, saved);
    co_await std::move(saving);
    co_return true;
  } else if (action == "createPlaylist") {
    auto creating = account_->createPlaylist(requiredText(body, "name"));
    co_return co_await std::move(creating);
  } else if (action == "addTrack") {
    const std::string track = requiredText(body, "id");
    const std::string playlist = requiredText(body, "playlist");
    auto adding = account_->addTrack(track, playlist);
    co_await std::move(adding);
    co_return true;
  } else if (action == "connect") {
    const std::string id = requiredText(body, "clientId", TidalErrorCode::userAuthenticationRequired);
    const std::string secret = requiredText(body, "secret", TidalErrorCode::userAuthenticationRequired);
    auto connecting = developer_->connect(id, secret);
    co_await std::move(connecting);
  } else if (action == "disconnect") {
    developer_->disconnect();
  } else if (action == "stop") {
    stopPlayer();
    co_return true;
  } else if (action == "track") {
    auto looking = trackDetails(body);
    co_return co_await std::move(looking);
  } else if (action == "start") {
    auto starting = startPreview(body);
    co_return co_await std::move(starting);
  } else if (isPlayerCommand(action)) {
    auto commanding = playerCommand(action, body);
    co_return co_await std::move(commanding);
  } else {
    throw TidalError(TidalErrorCode::unsupportedURL);
  }
  auto reporting = connectionStatus();
  co_return co_await std::move(reporting);
}

asio::awaitable<Json> TidalRemote::trackDetails(const Json& body) {
  auto self = shared_from_this();
  const std::string id = requiredText(body, "id");
  if (!isCatalogId(id)) throw TidalError(TidalErrorCode::badURL);
  std::string token;
  if (developer_->connected()) {
    auto getting = developer_->token();
    token = co_await std::move(getting);
  } else {
    auto getting = account_->catalogToken();
    token = co_await std::move(getting);
  }
  auto looking = tidal::trackDetails(environment_.bridgeHttp, environment_.hosts, id, token, environment_.countryCode());
  co_return co_await std::move(looking);
}

asio::awaitable<Json> TidalRemote::playbackCredentials(bool usingAccount) {
  auto self = shared_from_this();
  if (usingAccount) {
    auto asking = account_->playbackCredentials();
    co_return co_await std::move(asking);
  }
  auto getting = developer_->token();
  const std::string token = co_await std::move(getting);
  const auto id = developer_->clientID();
  if (!id) throw TidalError(TidalErrorCode::userAuthenticationRequired);
  co_return Json{{"token", token}, {"clientId", *id}};
}

asio::awaitable<Json> TidalRemote::startPreview(const Json& body) {
  auto self = shared_from_this();
  // Every field is checked before the running preview is touched.
  const std::string id = requiredText(body, "id");
  if (!isCatalogId(id)) throw TidalError(TidalErrorCode::badURL);
  const auto volume = numberOf(body, "volume");
  if (!volume || !(*volume >= 0 && *volume <= 1)) throw TidalError(TidalErrorCode::badURL);

  stopPlayer();
  const auto revision = preview_->revision();
  const bool usingAccount = !developer_->connected();
  if (usingAccount) {
    // Only proves that the account may play; the page asks for its own token.
    auto proving = account_->playbackCredentials();
    co_await std::move(proving);
  }
  if (preview_->revision() != revision) throw TidalError(TidalErrorCode::cancelled);
  auto starting = preview_->start(usingAccount);
  co_await std::move(starting);

  auto view = preview_->view();
  try {
    view->setMuted(false);
    platform::JavaScriptArguments arguments;
    arguments.set("id", id).set("volume", *volume);
    auto calling = view->callFunction("return await tidalPlayer.start(id, volume);", std::move(arguments));
    const Json result = co_await std::move(calling);
    throwIfFailure(result);
    if (!result.is_object()) throw TidalError(TidalErrorCode::resourceUnavailable);
    co_return result;
  } catch (...) {
    if (preview_->view() == view) stopPlayer();
    throw;
  }
}

asio::awaitable<Json> TidalRemote::playerCommand(const std::string& action, const Json& body) {
  auto self = shared_from_this();
  auto view = preview_->view();
  if (!view) throw TidalError(TidalErrorCode::resourceUnavailable);
  const double value = numberOf(body, "value").value_or(0);
  if (!std::isfinite(value) || value < 0 || (action == "volume" && value > 1)) {
    throw TidalError(TidalErrorCode::badURL);
  }
  platform::JavaScriptArguments arguments;
  arguments.set("action", action).set("value", value);
  auto calling = view->callFunction("return await tidalPlayer[action](value);", std::move(arguments));
  const Json result = co_await std::move(calling);
  throwIfFailure(result);
  if (result.is_null()) co_return false;
  co_return result;
}

}  // namespace quillmere::tidal
