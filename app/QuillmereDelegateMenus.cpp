// The delegate's menus and About panel.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "app/LyricsWindow.hpp"
#include "app/PlayerWindow.hpp"
#include "app/QuillmereDelegate.hpp"
#include "app/UpdateChecker.hpp"
#include "platform/ui/AppMenu.hpp"
#include "platform/web/WebView.hpp"

namespace quillmere::app {

namespace {

constexpr const char* systemAudioAction = "system-audio";
constexpr const char* systemAudioTitle = "System Audio Visualizer";
constexpr const char* systemAudioStartingTitle = "System Audio Visualizer (Starting\u2026)";

}  // namespace

void QuillmereDelegate::buildMenus() {
  std::weak_ptr<QuillmereDelegate> weak = weak_from_this();
  auto on = [weak](void (QuillmereDelegate::*action)()) {
    return [weak, action] {
      if (auto self = weak.lock()) ((*self).*action)();
    };
  };
  auto edit = [weak](const char* command) {
    return [weak, command] {
      auto self = weak.lock();
      if (!self) return;
      if (auto view = self->focusedView()) webkit_web_view_execute_editing_command(view->webKitView(), command);
    };
  };
  auto* application = setup_.application;
  using platform::MenuCommand;
  std::vector<platform::MenuGroup> groups;
  groups.push_back({"Quillmere",
                    {{
                         MenuCommand{"about", "About Quillmere", "", on(&QuillmereDelegate::openAbout), {}},
                         MenuCommand{"check-for-updates", "Check for Updates\u2026", "",
                                     [weak] {
                                       if (auto self = weak.lock()) self->updates_->check(true);
                                     },
                                     {}},
                         MenuCommand{"automatic-updates", "Check for Updates Automatically", "",
                                     [weak] {
                                       auto self = weak.lock();
                                       if (!self) return;
                                       const bool now = !self->updates_->automatic();
                                       self->updates_->setAutomatic(now);
                                       self->menu_->setChecked("automatic-updates", now);
                                     },
                                     updates_->automatic()},
                     },
                     {MenuCommand{"settings", "Settings\u2026", "<Control>comma", on(&QuillmereDelegate::openSettings), {}}},
                     {
                         MenuCommand{"hide", "Hide Quillmere", "<Control>h",
                                     [weak] {
                                       auto self = weak.lock();
                                       if (!self) return;
                                       // No desktop-wide "hide" here: every window goes down.
                                       if (self->lyricsWindow_) self->lyricsWindow_->window().minimize();
                                       if (self->window_) self->window_->window().minimize();
                                     },
                                     {}},
                         MenuCommand{"quit", "Quit Quillmere", "<Control>q",
                                     [weak] {
                                       if (auto self = weak.lock(); self && self->setup_.quit) self->setup_.quit();
                                     },
                                     {}},
                     }}});
  groups.push_back({"Edit",
                    {{
                        MenuCommand{"cut", "Cut", "<Control>x", edit(WEBKIT_EDITING_COMMAND_CUT), {}},
                        MenuCommand{"copy", "Copy", "<Control>c", edit(WEBKIT_EDITING_COMMAND_COPY), {}},
                        MenuCommand{"paste", "Paste", "<Control>v", edit(WEBKIT_EDITING_COMMAND_PASTE), {}},
                        MenuCommand{"select-all", "Select All", "<Control>a", edit(WEBKIT_EDITING_COMMAND_SELECT_ALL), {}},
                    }}});
  groups.push_back(
      {"Window",
       {{
            MenuCommand{"toggle-mini-mode", "Toggle Mini Mode", "<Control>0",
                        [weak] {
                          auto self = weak.lock();
                          if (self && self->window_) self->window_->toggleMiniMode();
                        },
                        {}},
            MenuCommand{"lyrics", "Lyrics", "", on(&QuillmereDelegate::openLyrics), {}},
            MenuCommand{"always-on-top", "Always on Top", "", on(&QuillmereDelegate::toggleAlwaysOnTop), false},
            MenuCommand{systemAudioAction, systemAudioTitle, "",
                        on(&QuillmereDelegate::toggleSystemAudioSpectrum), false},
        },
        {
            MenuCommand{"minimize", "Minimize", "<Control>m",
                        [weak] {
                          auto self = weak.lock();
                          if (self && self->window_) self->window_->minimizePlayer();
                        },
                        {}},
            MenuCommand{"close", "Close", "<Control>w", on(&QuillmereDelegate::closePlayer), {}},
        }}});
  menu_ = std::make_unique<platform::AppMenu>(application, std::move(groups));

  // The menus have no bar to live in: F10, the desktop's menu key, opens them
  // on the player window (so does a right click on its drag strip).
  if (application) {
    GSimpleAction* open = g_simple_action_new("open-menu", nullptr);
    g_signal_connect_data(open, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                            auto self = static_cast<std::weak_ptr<QuillmereDelegate>*>(data)->lock();
                            if (self && self->window_ && self->menu_) self->menu_->popup(self->window_->window(), 8, 30);
                          }),
                          new std::weak_ptr<QuillmereDelegate>(weak),
                          [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<QuillmereDelegate>*>(data); },
                          GConnectFlags{});
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(open));
    g_object_unref(open);
    const char* keys[] = {"F10", nullptr};
    gtk_application_set_accels_for_action(application, "app.open-menu", keys);
  }
}

bridges::SystemAudioVisualizer::SetItemState QuillmereDelegate::systemAudioItem() {
  std::weak_ptr<QuillmereDelegate> weak = weak_from_this();
  return [weak](bridges::SystemAudioItemState state) {
    auto self = weak.lock();
    if (!self || !self->menu_) return;
    // A menu item has no mixed state: a start under way is checked and says so in its title.
    self->menu_->setChecked(systemAudioAction, state != bridges::SystemAudioItemState::off);
    const bool starting = state == bridges::SystemAudioItemState::starting;
    self->menu_->setTitle(systemAudioAction, starting ? systemAudioStartingTitle : systemAudioTitle);
  };
}

void QuillmereDelegate::openAbout() {
  GtkWidget* about = gtk_about_dialog_new();
  GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(about);
  gtk_about_dialog_set_program_name(dialog, "Quillmere");
  gtk_about_dialog_set_version(dialog, setup_.runningVersion.c_str());
  gtk_about_dialog_set_logo_icon_name(dialog, "app.quillmere.player");
  gtk_about_dialog_set_comments(dialog, setup_.settings.authorCredit.c_str());
  // GTK reads a credit that holds an <a> element as markup, so only the
  // address carries the link.
  gchar* link = g_markup_printf_escaped("Support: <a href=\"%s\">%s</a>", setup_.settings.supportEmail.c_str(),
                                        setup_.settings.supportAddressText.c_str());
  const char* contact[] = {link, nullptr};
  gtk_about_dialog_add_credit_section(dialog, "Contact", contact);
  g_free(link);
  gtk_about_dialog_set_website(dialog, setup_.settings.site.c_str());
  gtk_about_dialog_set_website_label(dialog, "Quillmere website");
  if (window_ && !window_->window().closed()) {
    gtk_window_set_transient_for(GTK_WINDOW(about), window_->window().gtkWindow());
  }
  gtk_window_present(GTK_WINDOW(about));
}

}  // namespace quillmere::app
