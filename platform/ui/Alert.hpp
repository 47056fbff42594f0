#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillmere::platform {

class Window;

struct AlertSpec {
  enum class Style { informational, warning };
  std::string message;
  std::string informative;
  // In order; the first is the default button.
  std::vector<std::string> buttons;
  // The button that Escape chooses, or -1 when Escape only closes (as -1).
  int escapeButton = -1;
  Style style = Style::informational;
};

// Shows a modal dialog on `parent` (GTK has no sheets; a modal transient
// dialog stands in for one, counted as the window's attached sheet) or on no
// window when `parent` is null. `ended` gets the chosen button's index, or -1
// when the dialog closed without one.
void showAlert(const std::shared_ptr<Window>& parent, const AlertSpec& spec, std::function<void(int button)> ended);

}  // namespace quillmere::platform
