#pragma once

// Threads: the test's thread, like the bridge it serves.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "spotify/SpotifyPlaybackPage.hpp"

namespace quillmere::spotify::testing {

// The program's playback page as the bridge sees it, without a web view: the
// device it plays as, its player's volume, and what it was asked.
class FakePlaybackPage final : public SpotifyPlaybackPage {
 public:
  // The device id Spotify gave the page; none before "ready".
  std::optional<std::string> device;
  // What the page player answers (0…100); none: its script gives no number.
  std::optional<int> level = 40;
  bool scriptFails = false;
  int starts = 0;
  int stops = 0;
  std::vector<int> volumesSet;

  void start(std::shared_ptr<platform::Window>, std::shared_ptr<platform::WebView>, TokenProvider) override {
    ++starts;
  }
  void stop() override { ++stops; }
  asio::awaitable<std::optional<int>> volume(std::string asked) override {
    if (device != asked) co_return std::nullopt;
    if (scriptFails) throw std::runtime_error("The script failed.");
    co_return level;
  }
  asio::awaitable<bool> setVolume(int percent, std::string asked) override {
    if (device != asked) co_return false;
    if (scriptFails) throw std::runtime_error("The script failed.");
    volumesSet.push_back(percent);
    level = percent;
    co_return true;
  }
};

}  // namespace quillmere::spotify::testing
