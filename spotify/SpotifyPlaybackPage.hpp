#pragma once

// Threads: main thread.

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillmere::platform {
class WebView;
class Window;
}  // namespace quillmere::platform

namespace quillmere::spotify {

// The hidden page that makes the program itself a Spotify device: what the
// bridge asks of it. The bridge owns one for the run and starts and stops it.
class SpotifyPlaybackPage {
 public:
  // Yields a valid access token with the streaming permission at every call.
  using TokenProvider = std::function<asio::awaitable<std::string>()>;

  virtual ~SpotifyPlaybackPage() = default;
  // Stops any page first; the new one lives in `window`, beside `parent` (the
  // player page), which hears the page's events.
  virtual void start(std::shared_ptr<platform::Window> window, std::shared_ptr<platform::WebView> parent,
                     TokenProvider token) = 0;
  virtual void stop() = 0;
  // The page player's volume (0…100) when `device` is its device.
  virtual asio::awaitable<std::optional<int>> volume(std::string device) = 0;
  // False when `device` is not the page's, so the Web API sets it instead.
  virtual asio::awaitable<bool> setVolume(int percent, std::string device) = 0;
};

}  // namespace quillmere::spotify
