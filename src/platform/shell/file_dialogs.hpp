#pragma once
// The two file dialogs the page may open through the bridge, answered by the
// shell itself: "dialog_open" (a file or a folder) and "dialog_save".

#include "src/app/command.hpp"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ostrafel::platform {

inline constexpr std::string_view kOpenDialogCommand = "dialog_open";
inline constexpr std::string_view kSaveDialogCommand = "dialog_save";

bool is_dialog_command(std::string_view name);

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for every file
};

struct DialogRequest {
  bool save = false;
  bool directory = false;     // open: pick a folder
  std::string default_path;   // save: the proposed name, or a full path
  std::vector<FileFilter> filters;
};

// Reads the `options` argument of a dialog command; failures read like the
// dispatcher's ("invalid args `options` for command `dialog_open`: …").
std::expected<DialogRequest, std::string> parse_dialog_request(std::string_view command, const nlohmann::json& args);

// Shows the dialog over `parent` and answers `reply` once with the chosen
// path as a JSON string, or null when the user cancels or the dialog is
// closed. Main thread only.
void show_file_dialog(GtkWindow* parent, DialogRequest request, app::ReplyFn reply);

}  // namespace ostrafel::platform
