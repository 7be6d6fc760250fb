#pragma once
// One window per configuration folder: the first start of the program on a
// folder holds a name of its own on the session bus (the toolkit's
// single-instance application); a later start on the same folder asks that
// one to bring its window to the front and ends, so that two windows never
// write one session over each other. Without a session bus every start
// opens its window.

#include <gtk/gtk.h>

#include <string>

namespace ostrafel::platform {

// The application id for `config_dir`: the program's own `identifier` with
// a part derived from the folder's path.
std::string instance_id(const std::string& identifier, const std::string& config_dir);

// Claims `id` on the session bus. False when another start holds it: that
// one has been asked to show its window, and this start should end.
bool claim_instance(const std::string& id);

// The window a later start brings to the front.
void present_on_later_start(GtkWindow* window);

}  // namespace ostrafel::platform
