#pragma once

// Threads: main thread only. Every accepted message runs as a task of its own
// there; tasks interleave only at their waits, and the revisions of the
// developer app, the account and the preview player let a task that was
// overtaken drop its result.

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "bridges/ServiceBridges.hpp"
#include "tidal/DeveloperApp.hpp"
#include "tidal/PreviewPlayer.hpp"
#include "tidal/TidalAccount.hpp"
#include "tidal/TidalEnvironment.hpp"

namespace quillmere::tidal {

// The page's TIDAL bridge, "tidalRemote" (with reply): the account's sign-in,
// library views and edits, the developer app, track details and previews.
// Every reply is the action's bare value or one sentence (failureText()).
// The shell's relay admits only the player page's own top frame; no window is
// checked.
class TidalRemote : public bridges::TidalBridge, public std::enable_shared_from_this<TidalRemote> {
 public:
  struct PreviewSetup {
    std::string pageHtml;
    std::vector<platform::TrustedCertificate> trustedCertificates;
  };

  static std::shared_ptr<TidalRemote> create(const std::string& origin, TidalEnvironment environment,
                                             PreviewSetup preview);

  // bridges::TidalBridge. The window is where preview pages are placed.
  void setWindow(std::weak_ptr<platform::Window> window) override;
  void receive(const nlohmann::json& body, platform::BridgeReply reply) override;
  std::string refusalText() const override;
  bool receiveAuthorizationCallback(const std::string& url) override;

  // One action; throws what failureText() turns into the reply sentence.
  asio::awaitable<nlohmann::json> handle(std::string action, nlohmann::json body);
  void stopPlayer();
  // {"connected", "clientId", "message", "account"}.
  asio::awaitable<nlohmann::json> connectionStatus();

  TidalAccount& account() { return *account_; }
  PreviewPlayer& preview() { return *preview_; }

 private:
  explicit TidalRemote(TidalEnvironment environment);
  asio::awaitable<void> run(std::string action, nlohmann::json body, platform::BridgeReply reply);
  asio::awaitable<nlohmann::json> startPreview(const nlohmann::json& body);
  asio::awaitable<nlohmann::json> playerCommand(const std::string& action, const nlohmann::json& body);
  asio::awaitable<nlohmann::json> trackDetails(const nlohmann::json& body);
  asio::awaitable<nlohmann::json> playbackCredentials(bool usingAccount);

  TidalEnvironment environment_;
  std::shared_ptr<DeveloperApp> developer_;
  std::shared_ptr<PreviewPlayer> preview_;
  std::shared_ptr<TidalAccount> account_;
};

}  // namespace quillmere::tidal
