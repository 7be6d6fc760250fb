#include "src/platform/shell/single_instance.hpp"

#include "src/platform/shell/glib_ptr.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace ostrafel::platform {
namespace {

// The application of this start, kept for the program's life once it holds
// its name.
GtkApplication* application = nullptr;

void on_activate(GApplication*, gpointer data) { gtk_window_present(GTK_WINDOW(data)); }

}  // namespace

std::string instance_id(const std::string& identifier, const std::string& config_dir) {
  // Derived from the folder's path whatever it is: two starts with other
  // homes on one bus (a test's, a sandbox's) are other configurations.
  // A bus name's elements are letters, digits and "_", and do not start with a digit.
  GCharPtr digest(g_compute_checksum_for_string(G_CHECKSUM_SHA256, config_dir.c_str(), -1));
  return fmt::format("{}.c{}", identifier, std::string_view(digest.get()).substr(0, 24));
}

bool claim_instance(const std::string& id) {
  if (!g_application_id_is_valid(id.c_str())) return true;
  GtkApplication* app = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    // No session bus (or no name on it): nothing to be unique on.
    std::fprintf(stderr, "ostrafel: no single window per configuration: %s\n", error ? error->message : "unknown");
    g_clear_error(&error);
    g_object_unref(app);
    return true;
  }
  if (!g_application_get_is_remote(G_APPLICATION(app))) {
    application = app;
    return true;
  }
  g_application_activate(G_APPLICATION(app));
  // The request is on its way before this start ends.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app))) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  // Not released: the start ends now, and a registered application that is
  // let go says so on standard error.
  return false;
}

void present_on_later_start(GtkWindow* window) {
  if (application) g_signal_connect(application, "activate", G_CALLBACK(on_activate), window);
}

}  // namespace ostrafel::platform
