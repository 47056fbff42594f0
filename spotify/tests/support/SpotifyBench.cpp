#include "tests/support/SpotifyBench.hpp"

#include <asio/co_spawn.hpp>

#include "platform/net/HttpClient.hpp"

namespace quillmere::spotify::testing {

nlohmann::json failureReply(std::string_view text, bool reconnect, std::int64_t retryAfter) {
  SpotifyFailure failure(text);
  failure.reconnect = reconnect;
  failure.retryAfter = retryAfter;
  return failure.reply();
}

SpotifyBench::SpotifyBench() {
  defaults = std::make_shared<platform::UserDefaults>(folder.path());
  defaults->setString(SpotifyServices::accountsKey, fake.baseUrl());
  defaults->setString(SpotifyServices::webApiKey, fake.baseUrl());
  make();
}

SpotifyBench::~SpotifyBench() {
  // A sign-in still waiting for its answer holds its bridge: end it, so that
  // every bridge made here goes.
  for (const auto& remote : made_) {
    remote->finishAuthorization(std::make_exception_ptr(std::runtime_error("The test ended.")));
  }
  made_.clear();
  remote_.reset();
  runFor(std::chrono::milliseconds(20));
}

std::shared_ptr<SpotifyRemote> SpotifyBench::make() {
  SpotifyRemote::Environment environment;
  environment.main = loop.get_executor();
  environment.http = std::make_shared<platform::HttpClient>(runtime.makeStrand());
  environment.secrets = secretStore;
  environment.defaults = defaults;
  environment.clock = clock;
  environment.services = SpotifyServices::fromDefaults(*defaults);
  environment.bundledClientID = bundledClientID;
  environment.openBrowser = [this](const std::string& url) {
    opened.push_back(url);
    return browserWorks;
  };
  environment.handlesCallbackScheme = [this] { return schemeHandled; };
  environment.localPlayback = localPlayback;
  remote_ = SpotifyRemote::create(origin, std::move(environment));
  made_.push_back(remote_);
  remote_->setAutomaticSpectrumActive([this](bool active) { spectrum.push_back(active); });
  return remote_;
}

std::shared_ptr<Answer> SpotifyBench::post(const nlohmann::json& body) {
  auto answer = std::make_shared<Answer>();
  remote_->handle(body, SpotifyRemote::Reply{[answer](const nlohmann::json& value) {
                                               if (answer->answered) throw std::logic_error("answered twice");
                                               answer->answered = true;
                                               answer->value = value;
                                             },
                                             [answer](std::string_view error) {
                                               if (answer->answered) throw std::logic_error("answered twice");
                                               answer->answered = true;
                                               answer->error = std::string(error);
                                             }});
  return answer;
}

nlohmann::json SpotifyBench::value(const nlohmann::json& body, std::chrono::milliseconds limit) {
  auto answer = post(body);
  if (!runUntil([&] { return answer->answered; }, limit)) return "no answer";
  if (answer->error) return "refused: " + *answer->error;
  return *answer->value;
}

bool SpotifyBench::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    loop.restart();
    loop.run_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool SpotifyBench::waitForRequests(const std::string& method, const std::string& path, std::size_t count) {
  return runUntil([&] { return fake.count(method, path) >= count; });
}

void SpotifyBench::runFor(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < deadline) {
    loop.restart();
    loop.run_for(std::chrono::milliseconds(2));
  }
}

nlohmann::json SpotifyBench::connectMessage(const char* redirect) {
  return {{"action", "connect"}, {"clientId", clientID}, {"redirect", redirect}};
}

void SpotifyBench::saveSignIn(const std::string& refreshToken, const std::string& account) {
  secrets->items[{SpotifyRemote::secretService(), account}] = refreshToken;
  defaults->setString(SpotifyPermissions::clientIDKey, clientID);
  defaults->setString(SpotifyRefreshTokenStore::accountKey, account);
}

std::string SpotifyBench::followSignIn() {
  if (opened.empty()) return {};
  return visit(opened.back()).location.value_or("");
}

nlohmann::json SpotifyBench::signIn(const nlohmann::json& connect) {
  const std::size_t before = opened.size();
  auto answer = post(connect);
  if (!runUntil([&] { return answer->answered || opened.size() > before; })) return "no answer";
  // Spotify's redirect reaches the bridge as the program's server (loopback)
  // or the desktop (custom scheme) hands it over.
  if (!answer->answered) remote_->receiveAuthorizationCallback(followSignIn());
  if (!runUntil([&] { return answer->answered; })) return "no answer";
  if (answer->error) return "refused: " + *answer->error;
  return *answer->value;
}

}  // namespace quillmere::spotify::testing
