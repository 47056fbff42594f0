#include "spotify/SpotifyRefreshTokenStore.hpp"

#include "platform/runtime/Uuid.hpp"
#include "platform/secrets/SecretStore.hpp"
#include "platform/store/UserDefaults.hpp"
#include "spotify/SpotifyPermissions.hpp"

namespace quillmere::spotify {

SpotifyRefreshTokenStore::SpotifyRefreshTokenStore(std::shared_ptr<platform::SecretStore> secrets,
                                                   std::shared_ptr<platform::UserDefaults> defaults,
                                                   std::string service)
    : secrets_(std::move(secrets)), defaults_(std::move(defaults)), service_(std::move(service)) {}

std::optional<std::string> SpotifyRefreshTokenStore::credentialAccount() const {
  auto account = defaults_->contains(accountKey) ? defaults_->stringValue(accountKey)
                                                 : defaults_->stringValue(SpotifyPermissions::clientIDKey);
  if (account && account->empty()) return std::nullopt;
  return account;
}

asio::awaitable<std::optional<std::string>> SpotifyRefreshTokenStore::read(std::string account,
                                                                           bool allowInteraction) {
  auto secrets = secrets_;
  std::optional<std::string> token = co_await secrets->read(service_, std::move(account), allowInteraction);
  co_return token;
}

asio::awaitable<bool> SpotifyRefreshTokenStore::remove(std::string account) {
  auto secrets = secrets_;
  const bool removed = co_await secrets->remove(service_, std::move(account));
  co_return removed;
}

asio::awaitable<bool> SpotifyRefreshTokenStore::replace(std::optional<std::string> token,
                                                        std::optional<std::string> previous, StillWanted stillWanted) {
  auto secrets = secrets_;
  const std::string account = platform::Uuid::random().upperText();
  bool stored = false;
  if (token && !token->empty()) {
    std::string label(itemLabel);
    stored = co_await secrets->store(service_, account, std::move(label), *token);
    if (stored) {
      const std::optional<std::string> back = co_await secrets->read(service_, account, false);
      stored = back == token;
      if (!stored) co_await secrets->remove(service_, account);
    }
  }
  if (!stillWanted()) {
    if (stored) co_await secrets->remove(service_, account);
    co_return false;
  }
  if (stored) {
    defaults_->setString(accountKey, account);
    if (previous) co_await secrets->remove(service_, *previous);
    co_return true;
  }
  if (previous && token && !token->empty()) {
    const std::optional<std::string> held = co_await secrets->read(service_, *previous, false);
    if (held == token || !stillWanted()) co_return false;
  }
  defaults_->setString(accountKey, "");
  if (previous) co_await secrets->remove(service_, *previous);
  co_return false;
}

asio::awaitable<void> SpotifyRefreshTokenStore::rotate(std::string token, StillWanted stillWanted) {
  auto secrets = secrets_;
  const auto account = credentialAccount();
  if (account) {
    const bool updated = co_await secrets->update(service_, *account, token);
    if (updated) co_return;
  }
  co_await replace(std::move(token), account, std::move(stillWanted));
}

void SpotifyRefreshTokenStore::forgetAccount() { defaults_->setString(accountKey, ""); }

}  // namespace quillmere::spotify
