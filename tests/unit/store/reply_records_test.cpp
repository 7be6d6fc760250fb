// The compact JSON of the reply records.

#include "src/store/reply_records.hpp"

#include <gtest/gtest.h>

namespace ostrafel::store {
namespace {

TEST(ReplyRecords, SchemaListingsAndFolderEntries) {
  const std::vector<SchemaTable> tables = {
      {"dbo", "empty", {}},
      {"public", "t\\1", {{"id", "integer", false}, {"note", "text", true}}},
  };
  EXPECT_EQ(serialize_schema_tables(tables),
            R"([{"schema":"dbo","name":"empty","columns":[]},{"schema":"public","name":"t\\1","columns":[)"
            R"({"name":"id","data_type":"integer","nullable":false},{"name":"note","data_type":"text","nullable":true}]}])");
  EXPECT_EQ(serialize_schema_tables({}), "[]");

  auto copy = clone_schema_tables(tables);
  EXPECT_EQ(copy, tables);
  EXPECT_NE(copy[1].columns.data(), tables[1].columns.data());  // not shared

  EXPECT_EQ(to_json(DirEntry{"a.sql", "/w/a.sql", false}).dump(), R"({"name":"a.sql","path":"/w/a.sql","isDir":false})");
  EXPECT_EQ(to_json(DirEntry{"d", "/w/d", true}).dump(), R"({"name":"d","path":"/w/d","isDir":true})");
}

// A folder listing is written in one go; each entry must read exactly as its
// to_json form does, whatever its name holds.
TEST(ReplyRecords, FolderListingsReadAsTheirEntriesDo) {
  const std::string odd[] = {
      "plain.sql",
      "",
      "say \"hi\".sql",
      "back\\slash\\",
      "ctl\x01\x1f\b\t\n\f\r\x7f",
      "caf\xC3\xA9 \xF0\x9F\x98\x80.sql",
      "bad\xFFname\xC3",
      "\xE2\x80\xA8line\xE2\x80\xA9sep",
  };
  std::vector<DirEntry> entries;
  nlohmann::ordered_json want = nlohmann::ordered_json::array();
  for (const auto& name : odd) {
    for (const bool is_dir : {false, true}) {
      entries.push_back(DirEntry{name, "/w/\"q\"/" + name, is_dir});
      want.push_back(to_json(entries.back()));
    }
  }
  EXPECT_EQ(serialize_dir_entries(entries), want.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
  EXPECT_EQ(nlohmann::json::parse(serialize_dir_entries(entries))[4]["name"], "say \"hi\".sql");
  EXPECT_EQ(serialize_dir_entries({}), "[]");
}

// Written from the folder's path and each name, after room for the reply's
// envelope: the listing's text is byte for byte the one its entries give,
// and the room stays blank with space for one more byte behind.
TEST(ReplyRecords, FolderListingsWrittenFromNamesReadAsTheirEntriesDo) {
  const std::string names[] = {"plain.sql", "", "say \"hi\".sql", "ctl\x01\n", "caf\xC3\xA9", "bad\xFFname", "\xE2\x80\xA8"};
  for (const std::string folder : {"/w/", "/w/\"q\"/", "/h\xC3\xA9/", "/bad\xFE/"}) {
    for (const std::size_t room : {std::size_t{0}, std::size_t{19}}) {
      std::vector<DirEntry> entries;
      std::size_t bytes = 0;
      for (const auto& name : names) {
        entries.push_back(DirEntry{name, folder + name, name.size() % 2 == 0});
        bytes += 2 * name.size() + folder.size();
      }
      for (const std::size_t count : {std::size_t{0}, std::size_t{1}, entries.size()}) {
        DirEntriesWriter writer(room, count, bytes);
        for (std::size_t i = 0; i < count; ++i) writer.add(entries[i].name, folder, entries[i].is_dir);
        const std::string text = std::move(writer).finish();
        const std::span<const DirEntry> some(entries.data(), count);
        EXPECT_EQ(text, std::string(room, ' ') + serialize_dir_entries(some)) << folder << " " << count;
        EXPECT_GT(text.capacity(), text.size()) << folder << " " << count;
      }
    }
  }
}

}  // namespace
}  // namespace ostrafel::store
