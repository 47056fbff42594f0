#pragma once

#include <gtk/gtk.h>

#include <string>

namespace quillmere::testing {

// Answers the visible message dialog whose message is `text` with `button`;
// false when there is none.
inline bool answerDialog(const std::string& text, int button) {
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint index = 0; index < g_list_model_get_n_items(toplevels); ++index) {
    auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, index));
    g_object_unref(window);
    if (!GTK_IS_MESSAGE_DIALOG(window) || !gtk_widget_get_visible(GTK_WIDGET(window))) continue;
    gchar* message = nullptr;
    g_object_get(window, "text", &message, nullptr);
    const bool match = message && text == message;
    g_free(message);
    if (match) {
      gtk_dialog_response(GTK_DIALOG(window), button);
      return true;
    }
  }
  return false;
}

}  // namespace quillmere::testing
