#pragma once

#include <functional>
#include <optional>
#include <string>

#include "extras/SystemAudioSpectrumAnalyzer.hpp"

namespace quillmere::extras {

// The player window and its page as the visualizer sees them. Both are held
// weakly: either may go at any time, and then says so here.
//
// Threads: main thread only.
class SystemAudioPlayer {
 public:
  using Levels = SystemAudioSpectrumAnalyzer::Levels;

  virtual ~SystemAudioPlayer() = default;
  // The page's web view still exists.
  virtual bool pageExists() const = 0;
  // The URL the view shows now; empty once it is gone.
  virtual std::string pageURL() const = 0;
  // The view is in its window and that window is not minimized.
  virtual bool pageOnScreen() const = 0;
  // Calls `window.quillmereSystemAudio(levels, starting)` in the page;
  // `done` runs on the main thread once the call has ended, however it ended.
  virtual void callHook(const std::optional<Levels>& levels, bool starting, std::function<void()> done) = 0;
  virtual bool windowExists() const = 0;
  // A dialog on the window with one "OK" button; nothing follows its dismissal.
  virtual void showAlert(const std::string& message, const std::string& informative) = 0;
};

}  // namespace quillmere::extras
