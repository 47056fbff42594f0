#pragma once

// Threads: plain values handed to the TIDAL objects at construction.

#include <functional>
#include <memory>
#include <string>

#include "platform/net/HttpClient.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/secrets/SecretStore.hpp"
#include "platform/store/UserDefaults.hpp"
#include "tidal/TidalHosts.hpp"

namespace quillmere::tidal {

// What the bridge and the account run on: the main thread's executor, one
// HTTP client each (their requests never share cookies or caches with anything
// else), the defaults, the Secret Service, a clock for lifetimes and waits,
// and the service addresses.
struct TidalEnvironment {
  platform::MainThreadExecutor main;
  std::shared_ptr<platform::HttpClient> bridgeHttp;
  std::shared_ptr<platform::HttpClient> accountHttp;
  std::shared_ptr<platform::UserDefaults> defaults;
  std::shared_ptr<platform::SecretStore> secrets;
  // Token lifetimes, the sign-in's 300 s and the preview page's 12 s.
  std::shared_ptr<platform::Clock> clock;
  TidalHosts hosts;
  // The public sign-in app's client id (a build setting); empty: not configured.
  std::string accountClientID;
  // Opens a web page in the user's browser; false when nothing took it.
  std::function<bool(const std::string& url)> openBrowser;
  // The user's region for "countryCode", or "US" when the locale has none.
  std::function<std::string()> countryCode;
};

}  // namespace quillmere::tidal
