/*
 * Runs GTK's native file dialogs asynchronously and delivers the result as local paths.
 * chooseFiles() and chooseFolder() each build a dialog, wrap the caller's callback in a
 * heap-allocated Chooser that knows how to read the selection, and pass both to run(). run()
 * returns at once; the response handler later reads the paths, calls back, lowers the parent's
 * sheet count and frees everything. The callback runs on cancel too, with an empty result.
 */
#include "platform/ui/FileChoosers.hpp"

#include <gtk/gtk.h>

#include "platform/ui/Window.hpp"

namespace quillmere::platform {

namespace {

// One chooser at a time per call; the native dialog owns itself until it ends.
struct Chooser {
  // Weak, so an open dialog does not keep its window object alive; the parent may be gone by the
  // time of the response.
  std::weak_ptr<Window> parent;
  // True when sheetOpened() was called, so that sheetClosed() is called only to match it.
  bool counted = false;
  std::function<void(GtkFileChooser*, bool accepted)> finish;
};

// Takes over both the dialog reference and `chooser`; the response handler releases them.
void run(const std::shared_ptr<Window>& parent, GtkFileChooserNative* native, Chooser* chooser) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  chooser->parent = parent;
  chooser->counted = parent != nullptr;
  if (parent) parent->sheetOpened();
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                     // Taking ownership first frees the Chooser, and the callback it holds, when
                     // the handler ends.
                     std::unique_ptr<Chooser> chooser(static_cast<Chooser*>(data));
                     // Must come before the dialog is released, since it reads the selection from
                     // it. The parent still counts this sheet while the callback runs.
                     chooser->finish(GTK_FILE_CHOOSER(dialog), response == GTK_RESPONSE_ACCEPT);
                     if (auto parent = chooser->parent.lock(); parent && chooser->counted) parent->sheetClosed();
                     g_object_unref(dialog);
                   }),
                   chooser);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Empty for a file with no local path, such as some remote locations; callers drop such entries.
std::string pathOf(GFile* file) {
  gchar* path = g_file_get_path(file);
  std::string result = path ? path : "";
  g_free(path);
  return result;
}

}  // namespace

void chooseFiles(const std::shared_ptr<Window>& parent, bool multiple, const std::string& confirmLabel,
                 std::function<void(std::vector<std::string>)> done) {
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      "", parent ? parent->gtkWindow() : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, confirmLabel.c_str(), "Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(native), multiple);
  auto* chooser = new Chooser;
  chooser->finish = [done = std::move(done)](GtkFileChooser* files, bool accepted) {
    std::vector<std::string> paths;
    if (accepted) {
      GListModel* chosen = gtk_file_chooser_get_files(files);
      for (guint index = 0; index < g_list_model_get_n_items(chosen); ++index) {
        // Each item comes with its own reference, released below once its path is copied.
        auto* file = G_FILE(g_list_model_get_item(chosen, index));
        if (auto path = pathOf(file); !path.empty()) paths.push_back(std::move(path));
        g_object_unref(file);
      }
      g_object_unref(chosen);
    }
    done(std::move(paths));
  };
  run(parent, native, chooser);
}

void chooseFolder(const std::shared_ptr<Window>& parent, const std::string& title, const std::string& confirmLabel,
                  std::optional<std::string> start, std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(title.c_str(), parent ? parent->gtkWindow() : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, confirmLabel.c_str(), "Cancel");
  if (start) {
    // The start folder is only a suggestion: errors from setting it are not collected.
    GFile* folder = g_file_new_for_path(start->c_str());
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(native), folder, nullptr);
    g_object_unref(folder);
  }
  auto* chooser = new Chooser;
  chooser->finish = [done = std::move(done)](GtkFileChooser* files, bool accepted) {
    std::optional<std::string> path;
    if (accepted) {
      if (GFile* file = gtk_file_chooser_get_file(files)) {
        if (auto chosen = pathOf(file); !chosen.empty()) path = std::move(chosen);
        g_object_unref(file);
      }
    }
    done(std::move(path));
  };
  run(parent, native, chooser);
}

std::string musicFolder() {
  // GLib owns this string, so it is copied and not freed; it is null when no music folder is
  // configured.
  if (const gchar* music = g_get_user_special_dir(G_USER_DIRECTORY_MUSIC)) return music;
  return g_get_home_dir();
}

}  // namespace quillmere::platform
