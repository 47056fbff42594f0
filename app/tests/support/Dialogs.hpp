#pragma once

#include <gtk/gtk.h>

#include <string>

namespace quillmere::testing {

// The visible message dialog whose message is `text`, or null.
inline GtkDialog* findDialog(const std::string& text) {
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint index = 0; index < g_list_model_get_n_items(toplevels); ++index) {
    auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, index));
    g_object_unref(window);
    if (!GTK_IS_MESSAGE_DIALOG(window) || !gtk_widget_get_visible(GTK_WIDGET(window))) continue;
    gchar* message = nullptr;
    g_object_get(window, "text", &message, nullptr);
    const bool match = message && text == message;
    g_free(message);
    if (match) return GTK_DIALOG(window);
  }
  return nullptr;
}

// The informative text of that dialog; empty when there is none.
inline std::string dialogInformativeText(const std::string& text) {
  GtkDialog* dialog = findDialog(text);
  if (!dialog) return {};
  gchar* secondary = nullptr;
  g_object_get(dialog, "secondary-text", &secondary, nullptr);
  std::string result = secondary ? secondary : "";
  g_free(secondary);
  return result;
}

// Answers the visible message dialog whose message is `text` with `button`;
// false when there is none.
inline bool answerDialog(const std::string& text, int button) {
  GtkDialog* dialog = findDialog(text);
  if (dialog) gtk_dialog_response(dialog, button);
  return dialog != nullptr;
}

}  // namespace quillmere::testing
