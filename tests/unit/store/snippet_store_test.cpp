// The snippet store on a temporary config folder.

#include "src/store/record_json.hpp"
#include "src/store/snippet_store.hpp"
#include "temp_config.hpp"

#include <gtest/gtest.h>

namespace ostrafel::store {
namespace {

using SnippetStore = testing::TempConfig;

SaveSnippetRequest request(std::string abbreviation, std::string expansion = "SELECT 1",
                           std::optional<std::string> id = std::nullopt) {
  return SaveSnippetRequest{std::move(id), std::move(abbreviation), "", std::move(expansion)};
}

std::vector<std::string> abbreviations() {
  auto list = load_snippets();
  EXPECT_TRUE(list.has_value()) << list.error();
  std::vector<std::string> out;
  if (list) {
    for (const auto& s : *list) out.push_back(s.abbreviation);
  }
  return out;
}

TEST_F(SnippetStore, ChecksAbbreviationAndExpansion) {
  const std::string grammar =
      "abbreviation must start with a letter or underscore, followed by letters, digits, _ # or $";
  const std::vector<std::pair<SaveSnippetRequest, std::string>> refused = {
      {request("  "), "abbreviation is required"},
      {request("1sel"), grammar},
      {request("se-l"), grammar},
      {request("s\u00e9l"), grammar},
      {request("se l"), grammar},
      {request("sel", " \n\t "), "expansion is required"},
  };
  for (const auto& [req, error] : refused) {
    SCOPED_TRACE(req.abbreviation);
    auto saved = upsert_snippet(req);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), error);
  }
  EXPECT_FALSE(std::filesystem::exists(file("snippets.json")));

  SaveSnippetRequest sel = request("  sel  ", "  SELECT *\n", "  ");
  sel.description = " all rows ";
  auto saved = upsert_snippet(sel);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->abbreviation, "sel");
  EXPECT_EQ(saved->description, "all rows");
  EXPECT_EQ(saved->expansion, "  SELECT *\n");
  EXPECT_EQ(saved->id.size(), 36u);  // an id of blanks gets a fresh one
  auto odd = upsert_snippet(request("_x#$9"));
  ASSERT_TRUE(odd.has_value()) << odd.error();
}

TEST_F(SnippetStore, RefusesADuplicateAbbreviationButLetsASnippetChangeItsCase) {
  auto sel = upsert_snippet(request("sel"));
  ASSERT_TRUE(sel.has_value());
  auto dup = upsert_snippet(request("SEL"));
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error(), "a snippet with abbreviation \"SEL\" already exists");
  auto renamed = upsert_snippet(request("SEL", "x", sel->id));
  ASSERT_TRUE(renamed.has_value()) << renamed.error();
  EXPECT_EQ(abbreviations(), std::vector<std::string>{"SEL"});
}

TEST_F(SnippetStore, EverySaveSortsByLowerCasedAbbreviation) {
  for (const char* a : {"b", "Z", "a_", "A", "_x"}) ASSERT_TRUE(upsert_snippet(request(a)).has_value()) << a;
  EXPECT_EQ(abbreviations(), (std::vector<std::string>{"_x", "A", "a_", "b", "Z"}));
}

TEST_F(SnippetStore, EqualKeysKeepTheirOrderAndLoadsKeepFileOrder) {
  // Only a hand-edited file can hold abbreviations that differ in case alone.
  put("snippets.json", R"([["1","b","",""],["2","Ab","",""],["3","aB","",""],["4","\u00c9","",""],["5","f","",""]])");
  EXPECT_EQ(abbreviations(), (std::vector<std::string>{"b", "Ab", "aB", "\u00c9", "f"}));
  ASSERT_TRUE(upsert_snippet(request("c")).has_value());
  EXPECT_EQ(abbreviations(), (std::vector<std::string>{"Ab", "aB", "b", "c", "f", "\u00c9"}));
}

TEST_F(SnippetStore, RemovesEveryMatchOrSaysUnknown) {
  put("snippets.json", R"([["1","a","",""],["2","b","",""],["1","c","",""]])");
  auto unknown = remove_snippet("9");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "unknown snippet id");
  EXPECT_EQ(get("snippets.json"), R"([["1","a","",""],["2","b","",""],["1","c","",""]])");  // not written
  ASSERT_TRUE(remove_snippet("1").has_value());
  EXPECT_EQ(abbreviations(), std::vector<std::string>{"b"});
}

TEST_F(SnippetStore, OnlyAMissingFileIsAnEmptyList) {
  EXPECT_TRUE(abbreviations().empty());
  put("snippets.json", "");
  auto loaded = load_snippets();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(),
            "parse snippets: parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
            "input; expected '[', '{', or a literal");
  auto saved = upsert_snippet(request("x"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), loaded.error());
  EXPECT_EQ(get("snippets.json"), "");
}

}  // namespace
}  // namespace ostrafel::store
