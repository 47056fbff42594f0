#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkApplication GtkApplication;
typedef struct _GMenu GMenu;
typedef struct _GMenuModel GMenuModel;
typedef struct _GSimpleAction GSimpleAction;

namespace quillmere::platform {

class Window;

struct MenuCommand {
  // The action's name on the application ("app." + name in the model).
  std::string action;
  std::string title;
  // A GTK accelerator ("<Control>comma"), or empty.
  std::string accelerator;
  std::function<void()> activate;
  // Present for an item with a check mark; its initial state.
  std::optional<bool> checked;
};

struct MenuGroup {
  std::string title;
  // Sections are separated by a line.
  std::vector<std::vector<MenuCommand>> sections;
};

// The program's menus as one GMenu model. Linux desktops have no global menu
// bar, so the model opens from a popover on a window; its accelerators are the
// application's and work whenever one of its windows has focus.
//
// Threads: main thread only.
class AppMenu {
 public:
  AppMenu(GtkApplication* application, std::vector<MenuGroup> groups);
  ~AppMenu();
  AppMenu(const AppMenu&) = delete;
  AppMenu& operator=(const AppMenu&) = delete;

  GMenuModel* model() const { return model_; }
  void setChecked(const std::string& action, bool checked);
  // Replaces the item's title (the model tells open menus).
  void setTitle(const std::string& action, const std::string& title);
  std::optional<std::string> title(const std::string& action) const;
  std::optional<bool> checked(const std::string& action) const;
  // Runs the command as a click or its accelerator would.
  void activate(const std::string& action);
  // Opens the menus at (x, y) in the window's content.
  void popup(Window& window, double x, double y);

 private:
  GtkApplication* application_;
  GMenuModel* model_ = nullptr;
  std::map<std::string, GSimpleAction*> actions_;
  std::map<std::string, std::function<void()>> commands_;
  struct Place {
    GMenu* section;
    int index;
    std::string title;
  };
  std::map<std::string, Place> places_;
};

}  // namespace quillmere::platform
