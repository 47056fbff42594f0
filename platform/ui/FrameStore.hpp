#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/store/UserDefaults.hpp"
#include "platform/ui/WindowGeometry.hpp"

namespace quillmere::platform {

// A window frame as it is saved: the size always, the position only where the
// window system lets us read it (X11).
struct SavedFrame {
  Size size;
  std::optional<int> x;
  std::optional<int> y;
  friend bool operator==(const SavedFrame&, const SavedFrame&) = default;
};

// Window frames under their autosave names, in the defaults store.
class FrameStore {
 public:
  explicit FrameStore(std::shared_ptr<UserDefaults> defaults) : defaults_(std::move(defaults)) {}

  // Nothing for a missing, malformed or empty (zero-sized) entry.
  std::optional<SavedFrame> load(std::string_view name) const;
  // A frame the store cannot take is not saved; the window keeps working.
  void save(std::string_view name, const SavedFrame& frame);

  static std::string key(std::string_view name);

 private:
  std::shared_ptr<UserDefaults> defaults_;
};

}  // namespace quillmere::platform
