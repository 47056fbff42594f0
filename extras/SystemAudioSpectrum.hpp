#pragma once

// Threads: main thread only. The tap is made on the worker executor; its
// analyzer is filled on the capture thread and read here.

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridges/ServiceBridges.hpp"
#include "extras/SystemAudioPlayer.hpp"
#include "extras/SystemAudioTap.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/TaskHandle.hpp"

namespace quillmere::extras {

// The system-audio visualizer: while it runs, the page's hook
// `window.quillmereSystemAudio(levels, starting)` gets the tap's 24 band
// levels twenty times a second. The person starts and stops it (menu item or
// page command); it also starts by itself while Spotify plays in the program,
// unless the person stopped such a start, which holds until Spotify stops.
//
// States: idle (no tap, no start), starting (the tap is being made), running
// (tap and frame timer). The hook gets (null, true) when a start begins, one
// frame (levels, false) per tick, and (null, false) when it stops or fails.
class SystemAudioSpectrum : public std::enable_shared_from_this<SystemAudioSpectrum> {
 public:
  using Levels = SystemAudioSpectrumAnalyzer::Levels;
  using ItemState = bridges::SystemAudioItemState;
  using SetItemState = bridges::SystemAudioVisualizer::SetItemState;

  struct Environment {
    platform::MainThreadExecutor main;
    // Where the tap is made: opening it talks to the sound server and waits.
    asio::any_io_executor workers;
    std::function<std::unique_ptr<SystemAudioTap>()> makeTap;
    // The frame timer's clock; the boot clock when absent.
    std::shared_ptr<platform::Clock> clock;
  };

  static constexpr std::chrono::milliseconds frameInterval{50};
  static constexpr const char* unavailableMessage = "System audio is unavailable";
  static constexpr const char* unavailableAdvice =
      "Check that the sound server (PulseAudio or PipeWire) is running and that an output is chosen in "
      "Settings "
      "\u2192 Sound, then try again.";

  static std::shared_ptr<SystemAudioSpectrum> create(std::string origin, Environment environment);

  // Starts for the person when idle; otherwise stops (remembering that the
  // person stopped a run that Spotify started) and turns the item off.
  void toggle(const SetItemState& setItemState, std::shared_ptr<SystemAudioPlayer> player);
  // True starts for Spotify unless the person stopped a Spotify run; false
  // forgets that and stops a run that Spotify started.
  void setSpotifyActive(bool active, const SetItemState& setItemState,
                        std::shared_ptr<SystemAudioPlayer> player);
  // Ends a start (its tap is released unused when it arrives) or the run:
  // the timer, the tap, the page is told; leaves the item and the person's
  // stop of a Spotify run as they are.
  void stop();

  bool running() const { return tap_ != nullptr; }
  bool starting() const { return static_cast<bool>(startTask_); }

 private:
  SystemAudioSpectrum(std::string origin, Environment environment);
  void start(const SetItemState& setItemState, std::shared_ptr<SystemAudioPlayer> player, bool forSpotify);
  void finishStart(std::unique_ptr<SystemAudioTap> tap, const SetItemState& setItemState,
                   const std::shared_ptr<SystemAudioPlayer>& player);
  void startFrames();
  void tick();
  void publish(const std::optional<Levels>& levels, bool starting);

  std::string origin_;
  Environment environment_;
  // The page while a run is starting or running.
  std::shared_ptr<SystemAudioPlayer> view_;
  std::unique_ptr<SystemAudioTap> tap_;
  platform::TaskHandle timer_;
  platform::TaskHandle startTask_;
  // A hook call for a frame is outstanding: ticks skip rather than queue.
  bool frameInFlight_ = false;
  bool startedForSpotify_ = false;
  // The person stopped a Spotify run, or a Spotify start failed: no
  // automatic start until Spotify stops.
  bool spotifyStartPaused_ = false;
  // Counts starts and stops, so a start or timer task of an earlier run that
  // resumes late finds it changed and does nothing.
  std::uint64_t run_ = 0;
};

}  // namespace quillmere::extras
