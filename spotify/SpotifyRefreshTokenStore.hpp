#pragma once

// Threads: main thread. The Secret Service calls run on the secret store's
// own strand; every operation resumes on the caller's executor.

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::platform {
class SecretStore;
class UserDefaults;
}  // namespace quillmere::platform

namespace quillmere::spotify {

// The refresh token in the Secret Service: one item per saved sign-in, under
// the service "<application id>.spotify" and a fresh upper-case UUID as its
// account, which the user default "SpotifyCredentialAccount" names. The empty
// string there means "no item is current"; an absent key falls back to an
// item named after "SpotifyClientID".
//
// Nothing here throws for the Secret Service: where none answers, or the
// keyring is locked, every operation reports failure and the caller keeps the
// token in memory for the run.
class SpotifyRefreshTokenStore {
 public:
  static constexpr std::string_view accountKey = "SpotifyCredentialAccount";
  static constexpr std::string_view itemLabel = "Quillmere Spotify sign-in";

  SpotifyRefreshTokenStore(std::shared_ptr<platform::SecretStore> secrets,
                           std::shared_ptr<platform::UserDefaults> defaults, std::string service);

  // The current item's account; absent when none is known (empty counts as absent).
  std::optional<std::string> credentialAccount() const;
  // Only the silent restore that the person started may let the keyring ask.
  asio::awaitable<std::optional<std::string>> read(std::string account, bool allowInteraction);
  // True when the item is gone, or was never there.
  asio::awaitable<bool> remove(std::string account);

  // Checked once a new item is stored: whether it is still the token the
  // account uses (a disconnect or another sign-in may have come meanwhile).
  using StillWanted = std::function<bool()>;

  // Stores `token` under a new account and makes that current; true when it
  // is stored and reads back the same. Only then is `previous` deleted: a
  // failed save leaves an item that holds this same token current, so a
  // re-save of the one stored token never loses it. An item of `previous`
  // holding another token is deleted anyway (it belongs to a replaced sign-in).
  // When `stillWanted` fails after the store, the new item is deleted and
  // nothing else changes.
  asio::awaitable<bool> replace(std::optional<std::string> token, std::optional<std::string> previous,
                                StillWanted stillWanted);
  // Spotify handed out a new refresh token: rewrite the current item, or move
  // the token to a new one when that fails.
  asio::awaitable<void> rotate(std::string token, StillWanted stillWanted);

  // A disconnect: no item is current any more.
  void forgetAccount();

 private:
  std::shared_ptr<platform::SecretStore> secrets_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::string service_;
};

}  // namespace quillmere::spotify
