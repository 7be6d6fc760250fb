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
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, new Task(std::move(fn)), free_task);
}

}  // namespace ostrafel::platform
