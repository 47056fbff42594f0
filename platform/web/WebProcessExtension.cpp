#include "platform/web/WebProcessExtension.hpp"

#include <webkit/webkit.h>

#include <string>
#include <vector>

#include "platform/runtime/ProgramFile.hpp"
#include "platform/web/FrameFactsMessages.hpp"

#ifndef QUILLMERE_WEB_EXTENSIONS_INSTALLED
#define QUILLMERE_WEB_EXTENSIONS_INSTALLED "../lib/quillmere/web-extensions"
#endif
#ifndef QUILLMERE_WEB_EXTENSIONS_BUILT
#define QUILLMERE_WEB_EXTENSIONS_BUILT ""
#endif

namespace quillmere::platform {

namespace {

constexpr const char* extensionFile = "libquillmere-frame-facts.so";

void initialize(WebKitWebContext* context, gpointer data) {
  const auto* folder = static_cast<const std::string*>(data);
  webkit_web_context_set_web_process_extensions_directory(context, folder->c_str());
  webkit_web_context_set_web_process_extensions_initialization_user_data(context,
                                                                          g_variant_new_string(framefacts::scriptWorld));
}

}  // namespace

std::optional<std::filesystem::path> webProcessExtensionFolder(const std::filesystem::path& program) {
  std::vector<std::filesystem::path> candidates;
  if (!program.empty()) candidates.push_back(program.parent_path() / QUILLMERE_WEB_EXTENSIONS_INSTALLED);
  if (*QUILLMERE_WEB_EXTENSIONS_BUILT) candidates.emplace_back(QUILLMERE_WEB_EXTENSIONS_BUILT);
  for (const auto& folder : candidates) {
    std::error_code error;
    if (std::filesystem::is_regular_file(folder / extensionFile, error)) return std::filesystem::weakly_canonical(folder, error);
  }
  return std::nullopt;
}

void useWebProcessExtension() {
  static const bool prepared = [] {
    const auto folder = webProcessExtensionFolder(programFile());
    if (!folder) {
      g_warning("The web process extension %s was not found; pages get no file chooser.", extensionFile);
      return false;
    }
    WebKitWebContext* context = webkit_web_context_get_default();
    // Read-only inside the sandbox; the program's life long, like the context.
    static const std::string path = folder->string();
    webkit_web_context_add_path_to_sandbox(context, path.c_str(), TRUE);
    g_signal_connect(context, "initialize-web-process-extensions", G_CALLBACK(initialize),
                     const_cast<std::string*>(&path));
    return true;
  }();
  (void)prepared;
}

}  // namespace quillmere::platform
