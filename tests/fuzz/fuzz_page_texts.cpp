// Fuzzes the page's stored texts through their files, in a config folder of
// its own: the first byte picks history.json or session.json, the rest is
// written as the text. A text reads back byte for byte when it is UTF-8 and
// as the UTF-8 failure when it is not. On whatever history.json then holds,
// a new entry is put in front: it is first in the log that results, behind
// it the stored entries; a stored file that is no log is refused and left as
// it was.
#include "fuzz_checks.hpp"
#include "src/store/history_log.hpp"
#include "src/store/page_texts.hpp"
#include "src/util/utf.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <filesystem>
#include <string>
#include <string_view>

using namespace ostrafel;
using fuzz::require;

namespace {

constexpr std::string_view kFreshEntry =
    R"([{"id":"f1","executedAt":"2026-03-05T09:07:00.000Z","sql":"SELECT 1","truncated":false,)"
    R"("connectionId":"c1","connectionName":"local","durationMs":3,"rows":1,"rowsAffected":null,"error":null}])";

// A config folder of the target's own, in memory where the machine has a
// memory file system (every write is flushed to disk), removed at exit.
class ConfigFolder {
 public:
  ConfigFolder() {
    const std::filesystem::path shm = "/dev/shm";
    const std::filesystem::path base = std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
    std::string pattern = (base / "ostrafel-fuzz.XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr);
    require(::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1) == 0);
    path_ = pattern;
  }
  ~ConfigFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::filesystem::path path_;
};

void use_own_config_folder() { static const ConfigFolder folder; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  use_own_config_folder();
  fuzz::InputReader in(data, size);
  const auto which = (in.byte() & 1) ? store::PageText::Session : store::PageText::History;
  const std::string_view text = in.rest();
  const bool utf8 = util::is_valid_utf8(text);

  require(store::write_page_text(which, text).has_value());
  const auto read = store::read_page_text(which);
  if (utf8) {
    require(read.has_value() && *read == text);
  } else {
    require(!read.has_value() && read.error().find("valid UTF-8") != std::string::npos);
  }
  if (which != store::PageText::History) return 0;

  const auto fresh = store::history_entries_from_list(kFreshEntry);
  require(fresh.has_value() && fresh->count == 1);
  const auto stored = utf8 && !text.empty() ? store::history_entries_from_log(text)
                                            : std::expected<store::HistoryEntries, std::string>{};
  const auto prepended = store::prepend_history(*fresh);
  const auto after = store::read_page_text(store::PageText::History);
  if (!utf8 || !stored) {
    require(!prepended.has_value());
    if (utf8) {
      require(prepended.error().starts_with("read history: history.json is not a query history ("));
      require(after.has_value() && *after == text);
    }
    return 0;
  }
  require(prepended.has_value() && after.has_value() && *after);
  const auto log = store::history_entries_from_log(**after);
  require(log.has_value() && log->count == 1 + std::min(stored->count, store::kHistoryMaxEntries - 1));
  require(log->text.starts_with(fresh->text));
  return 0;
}
