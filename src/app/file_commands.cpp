// read_text_file, write_text_file and list_dir: the editor's and the folder
// explorer's access to the user's files; open_download_folder shows the
// folder exports are saved in, in the desktop's file manager.

#include "src/app/commands.hpp"
#include "src/platform/browser_launch.hpp"
#include "src/platform/download_files.hpp"
#include "src/platform/files.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace ostrafel::app {
namespace {

// A path with an embedded NUL would be silently cut short by the system.
bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

constexpr std::string_view kNulPath = "path contains a NUL character";
// A path made of such a name (its bad bytes shown as U+FFFD) would name
// another file, or none.
constexpr std::string_view kNameNotUtf8 = "its name is not valid UTF-8, and this program opens only UTF-8 names";

// Past these a folder's reply text is not foreseen whole but grows as needed
// (a big folder deep down would otherwise ask for gigabytes of room).
constexpr std::size_t kMostFolderBytesForeseen = std::size_t{16} << 20;
constexpr std::size_t kMostNameBytesForeseen = std::size_t{256} << 20;

}  // namespace

OSTRAFEL_COMMAND(read_text_file) {
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  if (has_nul(*path)) co_return std::unexpected(fmt::format("Could not read file: {}", kNulPath));
  auto work = [p = std::move(*path)] { return platform::read_utf8_file(p); };
  auto text = co_await util::run_blocking(ctx.runtime.blocking_pool(), std::move(work));
  if (!text) co_return std::unexpected(fmt::format("Could not read file: {}", text.error()));
  co_return util::JsonText::from(nlohmann::json(std::move(*text)));
}

OSTRAFEL_COMMAND(write_text_file) {
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  auto content = args.text("content");
  if (!content) co_return std::unexpected(content.error());
  if (has_nul(*path)) co_return std::unexpected(fmt::format("Could not write file: {}", kNulPath));
  auto work = [p = std::move(*path), c = std::move(*content)] { return platform::replace_file_contents(p, c); };
  auto written = co_await util::run_blocking(ctx.runtime.blocking_pool(), std::move(work));
  if (!written) co_return std::unexpected(fmt::format("Could not write file: {}", written.error()));
  co_return util::JsonText::null();
}

OSTRAFEL_COMMAND(list_dir) {
  auto path = args.text("path");
  if (!path) co_return std::unexpected(path.error());
  if (has_nul(*path)) co_return std::unexpected(fmt::format("Could not read folder: {}", kNulPath));
  // Listed and written on the blocking pool: a big folder's text is megabytes.
  // It is written as the folder is read, once, with room for the reply's
  // envelope around it.
  auto work = [p = std::move(*path)]() -> std::expected<std::string, std::string> {
    auto folder = platform::FolderReader::open(p);
    if (!folder) return std::unexpected(std::move(folder.error()));
    // Room for as many entries as the folder's size can hold (a system entry
    // takes 12 bytes at least, its name among them): only what is written is
    // ever touched, and a text that grows past its room would be copied.
    const std::size_t hint = std::min(folder->size_hint(), kMostFolderBytesForeseen);
    const std::size_t most_entries = hint / 12;
    const std::size_t text_bytes = std::min(2 * hint + most_entries * folder->folder().size(), kMostNameBytesForeseen);
    store::DirEntriesWriter writer(kReplyHead.size(), most_entries, text_bytes);
    while (const auto entry = folder->next()) {
      if (entry->repaired) {
        writer.add_unopenable(entry->name, entry->is_dir, kNameNotUtf8);
      } else {
        writer.add(entry->name, folder->folder(), entry->is_dir);
      }
    }
    return std::move(writer).finish();
  };
  auto text = co_await util::run_blocking(ctx.runtime.blocking_pool(), std::move(work));
  if (!text) co_return std::unexpected(fmt::format("Could not read folder: {}", text.error()));
  co_return util::JsonText{std::move(*text), kReplyHead.size()};
}

}  // namespace ostrafel::app

namespace ostrafel::app {

// Only the download folder, never a path the page names: the desktop's
// opener (xdg-open) is handed an absolute folder path as its one argument.
OSTRAFEL_COMMAND(open_download_folder) {
  (void)args;
  (void)ctx;
  auto opened = platform::launch_browser(platform::downloads_folder());
  if (!opened) co_return std::unexpected(fmt::format("Could not open the download folder: {}", opened.error()));
  co_return util::JsonText::null();
}

}  // namespace ostrafel::app
