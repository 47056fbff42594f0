/*
 * Shows a modal message dialog and reports the chosen button's index through a callback, without
 * blocking the caller. What the answer needs is kept in a Pending object that belongs to the
 * signal connection and is deleted with it. When there is a parent, sheetOpened is called before
 * the dialog is presented and sheetClosed once it is answered.
 */
#include "platform/ui/Alert.hpp"

#include <gtk/gtk.h>

#include "platform/ui/Window.hpp"

namespace quillmere::platform {

namespace {

struct Pending {
  // Weak, so an open alert does not keep its window alive.
  std::weak_ptr<Window> parent;
  std::function<void(int)> ended;
  int escapeButton;
  bool counted;
};

}  // namespace

void showAlert(const std::shared_ptr<Window>& parent, const AlertSpec& spec, std::function<void(int)> ended) {
  GtkWindow* owner = parent ? parent->gtkWindow() : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(
      owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      spec.style == AlertSpec::Style::warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
      spec.message.c_str());
  if (!spec.informative.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", spec.informative.c_str());
  }
  for (std::size_t index = 0; index < spec.buttons.size(); ++index) {
    // Indexes serve as response ids; being non-negative, they cannot clash with GTK's own negative
    // ones.
    gtk_dialog_add_button(GTK_DIALOG(dialog), spec.buttons[index].c_str(), static_cast<int>(index));
  }
  if (!spec.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  // Named after its message, so the window list (and a test) can find it.
  gtk_window_set_title(GTK_WINDOW(dialog), spec.message.c_str());

  auto* pending = new Pending{parent, std::move(ended), spec.escapeButton, parent != nullptr};
  if (parent) parent->sheetOpened();
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        // Escape and the window manager's close arrive as DELETE_EVENT.
        int chosen = response >= 0 ? response : pending->escapeButton;
        // Taken out of pending, so a second response would find no callback to run.
        auto ended = std::move(pending->ended);
        pending->ended = nullptr;
        gtk_window_destroy(GTK_WINDOW(dialog));
        if (auto parent = pending->parent.lock(); parent && pending->counted) {
          pending->counted = false;
          parent->sheetClosed();
        }
        // Runs last, after the dialog is gone and the parent has been told, so the callback may
        // open another alert.
        if (ended) ended(chosen);
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags{});
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace quillmere::platform
