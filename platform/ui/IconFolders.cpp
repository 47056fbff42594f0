#include "platform/ui/IconFolders.hpp"

#include <gtk/gtk.h>

namespace quillmere::platform {

void addIconFolders(const std::vector<std::filesystem::path>& folders) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
  for (const auto& folder : folders) {
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) gtk_icon_theme_add_search_path(theme, folder.c_str());
  }
}

}  // namespace quillmere::platform
