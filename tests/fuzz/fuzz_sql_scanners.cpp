// Fuzzes the statement scanners: GO splitting, the read-only test and the
// USE target.
//
// The input as it is: every batch is a non-blank slice of the script without
// trailing white space, in text order, run at least once; a USE target is
// never empty; nothing crashes for any kind.
//
// The input as choices: a script is made of pieces (words, ";", line breaks,
// GO lines, USE statements, literals, quoted names and comments in the forms
// of one kind), then made again with every literal's, quoted name's and
// comment's content chosen anew and comments put after words. What lies
// inside a literal, quoted name or comment is no statement: the two scripts
// must have the same read-only verdict, and SQL Server scripts the same
// batches (count and repeats). The USE target is read by the forms every
// kind shares: it must stay the same in scripts made of only those.
#include "fuzz_checks.hpp"
#include "src/db/batches.hpp"
#include "src/db/scan_chars.hpp"
#include "src/db/scanning.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace ostrafel;
using fuzz::require;
using store::DbKind;

namespace {

constexpr DbKind kKinds[] = {DbKind::SqlServer, DbKind::Postgres, DbKind::MySql, DbKind::Sqlite};

void check_batches(std::string_view script) {
  std::size_t at = 0;
  for (const db::SqlBatch& batch : db::split_batches(script)) {
    require(!batch.sql.empty() && batch.repeat >= 1);
    require(db::trim_end_space(batch.sql).size() == batch.sql.size());
    require(!db::trim_start_space(batch.sql).empty());
    const std::size_t found = script.find(batch.sql, at);
    require(found != std::string_view::npos);
    at = found + batch.sql.size();
  }
}

void check_as_it_is(std::string_view script) {
  check_batches(script);
  for (const DbKind kind : kKinds) (void)db::is_read_only_sql(script, kind);
  if (const auto target = db::find_use_database(script)) require(!target->empty());
}

// Contents that stay inside any literal, quoted name or comment of every
// kind: no quote, bracket, backslash, "$", "*/" or "/*", and no "/" at the
// end, where it would open a comment with the closing "*/".
constexpr std::string_view kContents[] = {
    "", "x", "DROP TABLE t", "; USE evil; ", "\nGO\n", "\ngo 5\n", "SELECT 1", " -- ", "INSERT INTO t VALUES (1)",
    "ü ß €", "a\tb", "USE other", "#", "\n", "GO", "UPDATE t SET a = 1; DELETE FROM t", ";", "-", "*", "a/b"};

constexpr std::string_view kWords[] = {"SELECT", "select", "FROM", "t", "WITH", "x", "1", "DROP", "INSERT", "SHOW",
                                       "SET", "=", ",", "(", ")", "*", "+", "-", "VALUES", "EXPLAIN", "a.b", "2.5e3",
                                       "DECLARE", "@v", "INTO", "TABLE", "update", "Pragma"};

constexpr std::string_view kGoLines[] = {"\nGO\n", "\ngo 2\n", "\nGO;\n", "\n  Go -- next\n", "\nGO 1 ;\n"};

constexpr std::string_view kUseTargets[] = {"db1", "[my db]", "\"q db\"", "`tick`", "Ünï"};

// One script of pieces, made twice: as chosen, and with its contents chosen
// anew. And the same two again, for the USE target, in the forms every kind
// shares: a piece of a form of the kind's own is a '…' string there.
struct Scripts {
  std::string first;
  std::string second;
  std::string shared_first;
  std::string shared_second;

  void all(std::string_view text) {
    for (std::string* to : {&first, &second, &shared_first, &shared_second}) to->append(text);
  }
  // A comment after a word, in the second scripts.
  void comment(std::string_view content) {
    for (std::string* to : {&second, &shared_second}) to->append(" /*").append(content).append("*/");
  }
  // `open` content `close`, each script with its own content; a line
  // comment's content keeps to its line.
  void quoted(std::string_view open, std::string_view one, std::string_view other, std::string_view close,
              bool one_line, bool shared_form) {
    const auto put = [&](std::string& to, std::string_view open, std::string_view content, std::string_view close) {
      to.append(" ").append(open);
      for (const char c : content) to.push_back(one_line && c == '\n' ? ' ' : c);
      to.append(close);
    };
    put(first, open, one, close);
    put(second, open, other, close);
    put(shared_first, shared_form ? open : "'", one, shared_form ? close : "'");
    put(shared_second, shared_form ? open : "'", other, shared_form ? close : "'");
  }
};

Scripts make_scripts(fuzz::InputReader& in, DbKind kind) {
  Scripts s;
  const auto content = [&] { return kContents[in.pick(std::size(kContents))]; };
  for (int pieces = 0; pieces < 64 && !in.empty(); ++pieces) {
    const std::uint8_t choice = in.byte();
    const std::string_view one = content();
    const std::string_view other = content();
    switch (choice % 10) {
      case 0:
      case 1: {
        s.all(" ");
        s.all(kWords[(choice >> 4) % std::size(kWords)]);
        if (choice & 0x08) s.comment(other);
        break;
      }
      case 2: s.all(" ;"); break;
      case 3: s.all("\n"); break;
      case 4: s.all(kGoLines[(choice >> 4) % std::size(kGoLines)]); break;
      case 5:
        s.all(" USE ");
        s.all(kUseTargets[(choice >> 4) % std::size(kUseTargets)]);
        break;
      case 6: s.quoted("'", one, other, "'", false, true); break;
      case 7: s.quoted("/*", one, other, "*/", false, true); break;
      case 8:
        if (kind == DbKind::MySql && (choice & 0x10)) {
          s.quoted("# ", one, other, "\n", true, false);
        } else {
          s.quoted("-- ", one, other, "\n", true, true);
        }
        break;
      default: {
        const bool alternate = (choice & 0x10) != 0;
        switch (kind) {
          case DbKind::SqlServer:
          case DbKind::Sqlite:
            if (alternate) {
              s.quoted("[", one, other, "]", false, false);
            } else {
              s.quoted("\"", one, other, "\"", false, false);
            }
            break;
          case DbKind::Postgres:
            if (alternate) {
              s.quoted((choice & 0x20) ? "$q$" : "$$", one, other, (choice & 0x20) ? "$q$" : "$$", false, false);
            } else {
              s.quoted((choice & 0x20) ? "E'" : "\"", one, other, (choice & 0x20) ? "'" : "\"", false, false);
            }
            break;
          case DbKind::MySql:
            s.quoted(alternate ? "`" : "\"", one, other, alternate ? "`" : "\"", false, false);
            break;
        }
        break;
      }
    }
  }
  return s;
}

std::vector<std::uint64_t> batch_repeats(std::string_view script) {
  std::vector<std::uint64_t> repeats;
  for (const db::SqlBatch& batch : db::split_batches(script)) repeats.push_back(batch.repeat);
  return repeats;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_as_it_is(std::string_view(reinterpret_cast<const char*>(data), size));

  fuzz::InputReader in(data, size);
  const DbKind kind = kKinds[in.pick(std::size(kKinds))];
  const Scripts scripts = make_scripts(in, kind);
  check_as_it_is(scripts.first);
  check_as_it_is(scripts.second);
  // GO lines are SQL Server's, split by its lexical rules.
  if (kind == DbKind::SqlServer) require(batch_repeats(scripts.first) == batch_repeats(scripts.second));
  require(db::is_read_only_sql(scripts.first, kind) == db::is_read_only_sql(scripts.second, kind));
  require(db::find_use_database(scripts.shared_first) == db::find_use_database(scripts.shared_second));
  return 0;
}
