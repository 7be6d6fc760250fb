#include "src/platform/shell/main_thread.hpp"

#include <glib.h>

#include <utility>

namespace ostrafel::platform {
namespace {

using Task = std::move_only_function<void()>;

gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

void run_on_main_thread(std::move_only_function<void()> fn) {
  GMainContext* main = g_main_context_default();
  if (g_main_context_is_owner(main)) {
    fn();
    return;
  }
  // Never g_main_context_invoke from here: while the main thread is between
  // loops, that runs the task on the calling thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, new Task(std::move(fn)), free_task);
  g_source_attach(source, main);
  g_source_unref(source);
}

}  // namespace ostrafel::platform
