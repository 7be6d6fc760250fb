/*
 * Checks the page's dialog options, shows a native file chooser and answers the call once the user
 * has decided. parse_dialog_request turns the JSON into a DialogRequest, and show_file_dialog
 * shows it and returns without waiting. From then on a heap-allocated OpenDialog carries the
 * reply: the chooser's signals lead to its answer, and release_when_done frees it. A chosen path
 * is answered as a JSON string, a cancelled dialog as null.
 */
#include "src/platform/shell/file_dialogs.hpp"

#include "src/platform/shell/glib_ptr.hpp"
#include "src/util/json_text.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

namespace ostrafel::platform {
namespace {

using nlohmann::json;

// "*.[sS][qQ][lL]": the file name's extension in any letter case.
std::string extension_pattern(std::string_view extension) {
  // The lone star stands for every file, also those without an extension, so it gets no "*." in
  // front.
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = g_ascii_tolower(c);
    const char upper = g_ascii_toupper(c);
    // Only ASCII letters have two cases here; digits, dots and the bytes of other characters go in
    // as they are. "tar.7z" becomes "*.[tT][aA][rR].7[zZ]".
    if (lower != upper) {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// The first unusable entry fails the whole list. An empty list is fine and gives no filters.
std::expected<std::vector<FileFilter>, std::string> parse_filters(const app::CommandArgs& args,
                                                                 const json& filters) {
  auto bad = [&](std::string_view why) { return std::unexpected(args.invalid_args("options", why)); };
  if (!filters.is_array()) return bad("`filters` must be a list");
  std::vector<FileFilter> out;
  for (const json& f : filters) {
    if (!f.is_object()) return bad("each filter must be an object with `name` and `extensions`");
    auto name = f.find("name");
    auto extensions = f.find("extensions");
    if (name == f.end() || !name->is_string()) return bad("a filter's `name` must be a string");
    if (extensions == f.end() || !extensions->is_array()) return bad("a filter's `extensions` must be a list");
    FileFilter filter{name->get<std::string>(), {}};
    for (const json& e : *extensions) {
      if (!e.is_string()) return bad("a filter's extensions must be strings");
      std::string ext = e.get<std::string>();
      // The extension becomes part of a glob pattern, so pattern characters and path separators
      // are refused, except for "*" alone. NUL needs a search of its own, since the set given as a
      // C string ends before one; in the pattern it would cut off the rest.
      if (ext.empty() || (ext != "*" && ext.find_first_of("*?[]\\/") != std::string::npos) ||
          ext.find('\0') != std::string::npos) {
        return bad(fmt::format("unusable file extension \"{}\"", ext));
      }
      filter.extensions.push_back(std::move(ext));
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// A missing key and null both mean false. Other types are refused, not converted: 1 or "true" is
// an error.
std::expected<bool, std::string> optional_flag(const app::CommandArgs& args, const json& options,
                                               const char* key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return false;
  if (!it->is_boolean()) return std::unexpected(args.invalid_args("options", fmt::format("`{}` must be a boolean", key)));
  return it->get<bool>();
}

// One dialog on screen and the call it answers. It lives until the call is
// answered and no idle check of it is pending, then drops the dialog.
struct OpenDialog {
  GObjectPtr<GtkFileChooserNative> chooser;
  app::ReplyFn reply;
  bool answered = false;
  // While this is set, the main loop holds a pointer to this object, so it must not be deleted.
  bool idle_check_pending = false;

  // The first result wins and later ones are dropped, so `reply` runs at most once.
  void answer(app::CommandResult result) {
    if (answered) return;
    answered = true;
    reply(std::move(result));
  }
};

// Called after each event that may have been the last. If a response arrives while an idle check
// is pending, the object stays and the idle callback frees it. The handlers go first, so that no
// further signal of the chooser reaches the deleted object. The caller must not touch `open`
// afterwards.
void release_when_done(OpenDialog* open) {
  if (!open->answered || open->idle_check_pending) return;
  g_signal_handlers_disconnect_by_data(open->chooser.get(), open);
  delete open;
}

app::CommandResult chosen_path(GtkFileChooser* chooser) {
  GCharPtr path(gtk_file_chooser_get_filename(chooser));
  if (!path) return util::JsonText::null();
  // File names may hold any bytes but JSON text must be UTF-8, so such a path is reported as an
  // error, with a displayable form of its name.
  if (!g_utf8_validate(path.get(), -1, nullptr)) {
    GCharPtr shown(g_filename_display_name(path.get()));
    return std::unexpected(fmt::format("the chosen path is not valid UTF-8: {}", shown.get()));
  }
  return util::JsonText::from(json(std::string(path.get())));
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    open->answer(chosen_path(GTK_FILE_CHOOSER(dialog)));
  } else {
    // Cancel and closing the dialog both end here: not an error, just no path.
    open->answer(util::JsonText::null());
  }
  release_when_done(open);
}

gboolean answer_null_if_unanswered(gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  // Cleared before the release, which would otherwise keep the object for good. When a response
  // came first, the answer below does nothing.
  open->idle_check_pending = false;
  open->answer(util::JsonText::null());
  release_when_done(open);
  return G_SOURCE_REMOVE;
}

// A dialog hidden by the program emits no response. "visible" turns false
// just before a response too, so the null answer waits for an idle moment,
// by which time a real response has been given.
void on_visible_changed(GObject* dialog, GParamSpec*, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  // The signal also fires when the dialog appears. One pending check is enough; a second could run
  // on an object the first has freed.
  if (gtk_native_dialog_get_visible(GTK_NATIVE_DIALOG(dialog)) || open->answered || open->idle_check_pending) return;
  open->idle_check_pending = true;
  g_idle_add(answer_null_if_unanswered, open);
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();  // floating; the chooser sinks it
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// "/home/u/a.sql" opens the folder "/home/u" with "a.sql" as the name. If that folder does not
// exist, only the name is suggested, as for a relative path.
void apply_default_path(GtkFileChooser* chooser, const std::string& default_path) {
  if (default_path.empty()) return;
  GCharPtr name(g_path_get_basename(default_path.c_str()));
  if (g_path_is_absolute(default_path.c_str())) {
    GCharPtr folder(g_path_get_dirname(default_path.c_str()));
    if (g_file_test(folder.get(), G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder.get());
  }
  // These are what the basename of "/" or "." comes to, and neither can name a file to save.
  if (name && std::string_view(name.get()) != "/" && std::string_view(name.get()) != ".") {
    gtk_file_chooser_set_current_name(chooser, name.get());
  }
}

}  // namespace

bool is_dialog_command(std::string_view name) { return name == kOpenDialogCommand || name == kSaveDialogCommand; }

// Stops at the first fault and returns its message; no dialog has been shown by then.
std::expected<DialogRequest, std::string> parse_dialog_request(std::string_view command, const json& args) {
  const app::CommandArgs view(command, args);
  auto value = view.value("options");
  if (!value) return std::unexpected(value.error());
  const json& options = value->get();
  if (!options.is_object()) return std::unexpected(view.invalid_args("options", "expected an object"));

  DialogRequest request;
  request.save = command == kSaveDialogCommand;
  if (auto it = options.find("filters"); it != options.end() && !it->is_null()) {
    auto filters = parse_filters(view, *it);
    if (!filters) return std::unexpected(filters.error());
    request.filters = std::move(*filters);
  }
  // `defaultPath` is looked at only for saving, `directory` and `multiple` only for opening; in
  // the other case they are ignored, even with a wrong type.
  if (request.save) {
    if (auto it = options.find("defaultPath"); it != options.end() && !it->is_null()) {
      if (!it->is_string()) return std::unexpected(view.invalid_args("options", "`defaultPath` must be a string"));
      request.default_path = it->get<std::string>();
      // The path is later passed on as a C string, which would end at the NUL.
      if (request.default_path.find('\0') != std::string::npos) {
        return std::unexpected(view.invalid_args("options", "`defaultPath` contains a NUL character"));
      }
    }
  } else {
    auto directory = optional_flag(view, options, "directory");
    if (!directory) return std::unexpected(directory.error());
    request.directory = *directory;
    auto multiple = optional_flag(view, options, "multiple");
    if (!multiple) return std::unexpected(multiple.error());
    // The reply carries a single path, so a request for several is refused instead of being cut
    // down to one.
    if (*multiple) return std::unexpected(view.invalid_args("options", "choosing several files is not supported"));
  }
  return request;
}

// Returns as soon as the dialog is shown; `reply` runs later, from the main loop.
void show_file_dialog(GtkWindow* parent, DialogRequest request, app::ReplyFn reply) {
  GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = request.save ? "Save File" : request.directory ? "Open Folder" : "Open File";
  const char* accept = request.save ? "_Save" : request.directory ? "_Select" : "_Open";
  // Owned by no caller: it stays alive through the signal handlers' data pointer until
  // release_when_done deletes it.
  auto* open = new OpenDialog{adopt_ref(gtk_file_chooser_native_new(title, parent, action, accept, "_Cancel")),
                              std::move(reply)};
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->chooser.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(open->chooser.get()), TRUE);
  // chosen_path needs a file name on the local file system, which a remote location may not have.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filters(chooser, request.filters);
  if (request.save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    apply_default_path(chooser, request.default_path);
  }
  // Connected before the dialog is shown, with `open` as the data by which release_when_done finds
  // both handlers again.
  g_signal_connect(open->chooser.get(), "response", G_CALLBACK(on_response), open);
  g_signal_connect(open->chooser.get(), "notify::visible", G_CALLBACK(on_visible_changed), open);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(open->chooser.get()));
}

}  // namespace ostrafel::platform
