#include "src/store/page_texts.hpp"

#include "src/store/store_files.hpp"

namespace ostrafel::store {
namespace {

struct PageTextFile {
  std::string_view name;
  std::string_view label;
};

PageTextFile file_of(PageText which) {
  switch (which) {
    case PageText::History: return {"history.json", "history"};
    case PageText::Session: return {"session.json", "session"};
  }
  return {"history.json", "history"};
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_page_text(PageText which) {
  const PageTextFile f = file_of(which);
  return read_store_file(f.name, f.label);
}

std::expected<void, std::string> write_page_text(PageText which, std::string_view text) {
  const PageTextFile f = file_of(which);
  return write_store_file(f.name, f.label, text);
}

}  // namespace ostrafel::store
