#include "platform/runtime/MainExecutor.hpp"

#include <glib.h>

#include <exception>

namespace quillmere::platform {
namespace {

gboolean runTask(gpointer data) {
  // A handler that throws has nowhere to report to: asio's handlers never throw,
  // and letting an exception unwind through GLib's C frames is undefined.
  try {
    static_cast<MainTask*>(data)->run();
  } catch (...) {
    std::terminate();
  }
  return G_SOURCE_REMOVE;
}

void deleteTask(gpointer data) { delete static_cast<MainTask*>(data); }

GMainContext* referenced(GMainContext* context) {
  return g_main_context_ref(context != nullptr ? context : g_main_context_default());
}

}  // namespace

MainExecutor::MainExecutor(GMainContext* context) : context_(referenced(context)) {}

MainExecutor::MainExecutor(const MainExecutor& other) noexcept : context_(g_main_context_ref(other.context_)) {}

// A moved-from executor keeps its context so that it stays usable, as asio expects.
MainExecutor::MainExecutor(MainExecutor&& other) noexcept : context_(g_main_context_ref(other.context_)) {}

MainExecutor& MainExecutor::operator=(const MainExecutor& other) noexcept {
  if (this != &other) {
    GMainContext* old = context_;
    context_ = g_main_context_ref(other.context_);
    g_main_context_unref(old);
  }
  return *this;
}

MainExecutor& MainExecutor::operator=(MainExecutor&& other) noexcept { return *this = other; }

MainExecutor::~MainExecutor() { g_main_context_unref(context_); }

asio::execution_context& MainExecutor::query(asio::execution::context_t) const noexcept {
  static asio::execution_context context;
  return context;
}

bool MainExecutor::runningInThisThread() const noexcept { return g_main_context_is_owner(context_) != FALSE; }

void MainExecutor::post(std::unique_ptr<MainTask> task) const {
  GSource* source = g_idle_source_new();
  // Default priority rather than idle priority: queued work must not starve behind
  // redraws and must keep its place among the main loop's other events.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runTask, task.release(), deleteTask);
  g_source_attach(source, context_);
  g_source_unref(source);
}

}  // namespace quillmere::platform
