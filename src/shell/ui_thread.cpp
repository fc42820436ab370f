#include "shell/ui_thread.h"

#include <glib.h>

#include <memory>

namespace dorvane::shell {
namespace {

using Fn = std::function<void()>;

gboolean run_once(gpointer data) {
  try {
    (*static_cast<Fn*>(data))();
  } catch (...) {
    // Work posted to the loop must never take the loop down with it.
  }
  return G_SOURCE_REMOVE;
}

void destroy_fn(gpointer data) { delete static_cast<Fn*>(data); }

}  // namespace

void post_to_ui(std::function<void()> fn) {
  g_autoptr(GSource) source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new Fn(std::move(fn)), destroy_fn);
  g_source_attach(source, nullptr);  // the global default context: the UI thread's
}

void invoke_on_ui(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, new Fn(std::move(fn)), destroy_fn);
}

}  // namespace dorvane::shell
