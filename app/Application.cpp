#include "app/Application.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include "app/PageFolder.hpp"
#include "app/QuillmereDelegate.hpp"
#include "platform/media/MediaLibraryLogs.hpp"
#include "platform/runtime/ApplicationIdentity.hpp"
#include "platform/runtime/ProgramFile.hpp"
#include "platform/store/ApplicationFolders.hpp"
#include "platform/ui/IconFolders.hpp"
#include "platform/web/SoftwareRendering.hpp"

#ifndef QUILLMERE_VERSION
#define QUILLMERE_VERSION ""
#endif

namespace quillmere::app {

namespace {

struct Program {
  GtkApplication* application = nullptr;
  bridges::BridgeFactories bridges;
  std::function<void(bridges::BridgeFactories&, const ProgramServices&)> addBridges;
  std::unique_ptr<platform::Runtime> runtime;
  std::shared_ptr<QuillmereDelegate> delegate;
  bool holding = false;
};

// The flag pairs the one hold with one release, although this runs for every added window and once
// more after the main loop.
void release(Program& program) {
  if (program.holding) {
    program.holding = false;
    g_application_release(G_APPLICATION(program.application));
  }
}

void startup(GApplication*, gpointer data) {
  auto& program = *static_cast<Program*>(data);
  // Kept alive while there is no window yet (the start-up alert has none).
  g_application_hold(G_APPLICATION(program.application));
  program.holding = true;
  platform::addIconFolders(iconFolders(platform::programFile()));
  program.runtime = std::make_unique<platform::Runtime>();
  QuillmereDelegate::Setup setup;
  setup.application = program.application;
  setup.runtime = program.runtime.get();
  setup.defaults = std::make_shared<platform::UserDefaults>(platform::applicationConfigFolder());
  setup.pageFolder = [] { return findPageFolder(platform::programFile()); };
  if (program.addBridges)
    program.addBridges(program.bridges, ProgramServices{platform::MainExecutor(), program.runtime.get(), setup.defaults});
  setup.bridges = program.bridges;
  setup.runningVersion = QUILLMERE_VERSION;
  setup.quit = [application = program.application] { g_application_quit(G_APPLICATION(application)); };
  program.delegate = QuillmereDelegate::create(std::move(setup));
  program.delegate->applicationDidFinishLaunching();
  // Once the player window exists, closing the last window ends the program.
  g_signal_connect(program.application, "window-added",
                   G_CALLBACK(+[](GtkApplication*, GtkWindow*, gpointer data) { release(*static_cast<Program*>(data)); }),
                   data);
}

void activate(GApplication*, gpointer data) {
  auto& program = *static_cast<Program*>(data);
  if (program.delegate) program.delegate->activate();
}

void open(GApplication*, GFile** files, int count, const char*, gpointer data) {
  auto& program = *static_cast<Program*>(data);
  std::vector<std::string> urls;
  for (int index = 0; index < count; ++index) {
    gchar* uri = g_file_get_uri(files[index]);
    if (uri) urls.emplace_back(uri);
    g_free(uri);
  }
  // A launch with URLs emits open instead of activate, so the delegate is activated here before it
  // gets them.
  if (program.delegate) {
    program.delegate->activate();
    program.delegate->openURLs(urls);
  }
}

void shutdown(GApplication*, gpointer data) {
  auto& program = *static_cast<Program*>(data);
  if (program.delegate) program.delegate->applicationWillTerminate();
}

// GLib calls this from the main loop, not inside the signal handler, so ordinary GLib calls are
// allowed. Keeping the source installed sends a repeated signal down the same path.
gboolean quitOnSignal(gpointer data) {
  g_application_quit(G_APPLICATION(static_cast<Program*>(data)->application));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int runApplication(int argc, char** argv,
                   std::function<void(bridges::BridgeFactories&, const ProgramServices&)> addBridges) {
  platform::silenceMediaLibraryLogs();
  platform::preferCairoWithoutGpu();
  platform::keepFrameBuffersWithoutGpu();
  Program program;
  program.addBridges = std::move(addBridges);
  const std::string identifier(platform::applicationIdentifier);
  program.application = gtk_application_new(identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
  g_set_application_name("Quillmere");
  g_signal_connect(program.application, "startup", G_CALLBACK(startup), &program);
  g_signal_connect(program.application, "activate", G_CALLBACK(activate), &program);
  g_signal_connect(program.application, "open", G_CALLBACK(open), &program);
  g_signal_connect(program.application, "shutdown", G_CALLBACK(shutdown), &program);
  g_unix_signal_add(SIGTERM, quitOnSignal, &program);
  g_unix_signal_add(SIGINT, quitOnSignal, &program);

  const int status = g_application_run(G_APPLICATION(program.application), argc, argv);
  release(program);
  program.delegate.reset();
  if (program.runtime) program.runtime->stop();
  g_object_unref(program.application);
  return status;
}

}  // namespace quillmere::app
