#include "platform/ui/AppMenu.hpp"

#include <gtk/gtk.h>

#include "platform/ui/Window.hpp"

namespace quillmere::platform {

AppMenu::AppMenu(GtkApplication* application, std::vector<MenuGroup> groups) : application_(application) {
  GMenu* root = g_menu_new();
  for (auto& group : groups) {
    GMenu* menu = g_menu_new();
    for (auto& section : group.sections) {
      GMenu* part = g_menu_new();
      for (auto& command : section) {
        const std::string detailed = "app." + command.action;
        places_[command.action] = {G_MENU(g_object_ref(part)), g_menu_model_get_n_items(G_MENU_MODEL(part)),
                                   command.title};
        g_menu_append(part, command.title.c_str(), detailed.c_str());
        GSimpleAction* action =
            command.checked ? g_simple_action_new_stateful(command.action.c_str(), nullptr,
                                                           g_variant_new_boolean(*command.checked))
                            : g_simple_action_new(command.action.c_str(), nullptr);
        commands_[command.action] = std::move(command.activate);
        // A handler of our own replaces GLib's automatic toggle: the command
        // decides the check mark.
        g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer data) {
                           auto* self = static_cast<AppMenu*>(data);
                           self->activate(g_action_get_name(G_ACTION(action)));
                         }),
                         this);
        if (application_) {
          g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
          if (!command.accelerator.empty()) {
            const char* accels[] = {command.accelerator.c_str(), nullptr};
            gtk_application_set_accels_for_action(application_, detailed.c_str(), accels);
          }
        }
        actions_[command.action] = action;
      }
      g_menu_append_section(menu, nullptr, G_MENU_MODEL(part));
      g_object_unref(part);
    }
    g_menu_append_submenu(root, group.title.c_str(), G_MENU_MODEL(menu));
    g_object_unref(menu);
  }
  model_ = G_MENU_MODEL(root);
}

AppMenu::~AppMenu() {
  for (auto& [name, action] : actions_) {
    g_signal_handlers_disconnect_by_data(action, this);
    if (application_) g_action_map_remove_action(G_ACTION_MAP(application_), name.c_str());
    g_object_unref(action);
  }
  for (auto& [name, place] : places_) g_object_unref(place.section);
  g_object_unref(model_);
}

void AppMenu::setChecked(const std::string& action, bool checked) {
  auto found = actions_.find(action);
  // Setting a state on an action created without one is an error in GIO, so unknown names and
  // plain commands are ignored.
  if (found == actions_.end() || !g_action_get_state_type(G_ACTION(found->second))) return;
  g_simple_action_set_state(found->second, g_variant_new_boolean(checked));
}

void AppMenu::setTitle(const std::string& action, const std::string& title) {
  auto found = places_.find(action);
  if (found == places_.end() || found->second.title == title) return;
  Place& place = found->second;
  place.title = title;
  const std::string detailed = "app." + action;
  GMenuItem* item = g_menu_item_new(title.c_str(), detailed.c_str());
  g_menu_remove(place.section, place.index);
  g_menu_insert_item(place.section, place.index, item);
  g_object_unref(item);
}

std::optional<std::string> AppMenu::title(const std::string& action) const {
  auto found = places_.find(action);
  if (found == places_.end()) return std::nullopt;
  return found->second.title;
}

std::optional<bool> AppMenu::checked(const std::string& action) const {
  auto found = actions_.find(action);
  // Nothing is returned for an unknown name and also for a command without a check mark.
  if (found == actions_.end()) return std::nullopt;
  GVariant* state = g_action_get_state(G_ACTION(found->second));
  if (!state) return std::nullopt;
  const bool value = g_variant_get_boolean(state);
  g_variant_unref(state);
  return value;
}

void AppMenu::activate(const std::string& action) {
  auto found = commands_.find(action);
  if (found != commands_.end() && found->second) found->second();
}

void AppMenu::popup(Window& window, double x, double y) {
  if (window.closed()) return;
  GtkWidget* anchor = gtk_window_get_child(window.gtkWindow());
  GtkWidget* popover = gtk_popover_menu_new_from_model_full(model_, GTK_POPOVER_MENU_NESTED);
  gtk_widget_set_parent(popover, anchor);
  // A 1x1 rectangle makes the popover point at the spot itself; fractions of a pixel are cut off.
  GdkRectangle at{static_cast<int>(x), static_cast<int>(y), 1, 1};
  gtk_popover_set_pointing_to(GTK_POPOVER(popover), &at);
  gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
  gtk_widget_set_halign(popover, GTK_ALIGN_START);
  g_signal_connect(popover, "closed", G_CALLBACK(+[](GtkPopover* popover, gpointer) {
                     // Unparent after the activated item has run.
                     g_idle_add_once([](gpointer widget) { gtk_widget_unparent(GTK_WIDGET(widget)); }, popover);
                   }),
                   nullptr);
  gtk_popover_popup(GTK_POPOVER(popover));
}

}  // namespace quillmere::platform
