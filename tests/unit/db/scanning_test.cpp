// The USE-target scanner and the read-only test, as tables of texts.

#include "src/db/scanning.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using ostrafel::db::find_use_database;
using ostrafel::db::is_read_only_sql;
using ostrafel::db::mysql_session_lexis;
using ostrafel::db::SessionLexis;
using ostrafel::store::DbKind;
namespace store = ostrafel::store;

TEST(FindUseDatabase, FindsTheLastUseAtAStatementStart) {
  struct Case {
    std::string sql;
    std::optional<std::string> database;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {"/* c */ -- d", std::nullopt},
      {"use sales", "sales"},
      {"USE [my db]", "my db"},
      {"USE [a]]b]", "a]b"},
      {"USE \"my db\"", "my db"},
      {"USE []", std::nullopt},
      {"USE \"\"", std::nullopt},
      {"USE sales;", "sales"},
      {"USE dbo.sales", "dbo.sales"},
      {"USE[x]", std::nullopt},
      {"USE a; USE b", "b"},
      {"USE a USE b", "a"},
      {"USE a\nUSE b", "a"},
      {"USE a\nGO\nUSE b", "a"},
      {"USE 'x'", "'x'"},
      {"USE [a]x", "a"},
      {"SELECT 1; /* note */ USE b", "b"},
      {"-- note\nUSE b", "b"},
      {"'x' USE b", "b"},
      {"SELECT 'a;USE b'", std::nullopt},
      {"SELECT \"x; USE b; y\"", "b"},
      {"xuse b", std::nullopt},
      {"useful", std::nullopt},
      {"x.use b", std::nullopt},
      {"use", std::nullopt},
      {"use  \n", std::nullopt},
      // Unclosed names run to the end; a lone opening character names nothing.
      {"USE [abc", "abc"},
      {"USE \"abc", "abc"},
      {"USE \"", std::nullopt},
      {"USE [", std::nullopt},
      {"USE ;", std::nullopt},
      {"USE\u3000sales", "sales"},
      // MySQL's backticks quote a name; a doubled one stands for one.
      {"USE `otherdb`;", "otherdb"},
      {"USE `my db`", "my db"},
      {"USE `a``b c`", "a`b c"},
      {"USE ``", std::nullopt},
      {"USE `", std::nullopt},
      {"USE `abc", "abc"},
      {"USE `a;b`; SELECT 1", "a;b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_use_database(c.sql), c.database) << c.sql;
  }
}

TEST(IsReadOnlySql, PassesOnlyTextThatReads) {
  struct Case {
    std::string sql;
    bool read_only;
  };
  const Case cases[] = {
      {"", false},
      {"  \n", false},
      {"/* only */ -- comments", false},
      {";;", false},
      {"SELECT 1", true},
      {"select 1", true},
      {"SELECT 1; ; SELECT 2;", true},
      {"WITH c AS (SELECT 1) SELECT * FROM c", true},
      {"(SELECT 1)", true},
      {"SET NOCOUNT ON; SELECT 1", true},
      {"SELECT 1; DELETE FROM t", false},
      {"SELECT * INTO t2 FROM t1", false},
      {"EXEC sp_who", false},
      {"SELECT 'DROP'", true},
      {"SELECT [Update]", true},
      {"SELECT \"delete\"", true},
      {"SELECT 1 -- DROP", true},
      {"SELECT `insert`", true},
      {"SELECT 'a;b'", true},
      {"SELECT a.update FROM t", false},
      {"SELECT update_time FROM t", true},
      {"SELECTED 1", false},
      {"DESCRIBE t", true},
      {"describe t", true},
      {"SHOW x", true},
      {"PRAGMA x", true},
      {"VALUES (1)", true},
      {"TABLE t", true},
      {"EXPLAIN q", true},
      {"TRUNCATE t", false},
      {"SELECT 1 TRUNCATE", false},
      {"SELECT restore", false},
      {"()", false},
      {"SELECT 'unclosed; DROP TABLE t", false},  // what is left open may hide anything
      {"SELECT 1 /* open", false},
      {"SELECT [open", false},
      {"SELECT 1 /* a /* b */ DROP */", true},  // block comments nest
      {"UPDATETEXT t.c @p 0 NULL 'x'", false},
      {"SELECT 1; WRITETEXT t.c @p 'x'", false},
      {"SELECT 1 /* x */ ; /* DROP */", true},
      {"SELECT éupdate", true},  // one word: é is a letter
      // Every batch after a GO line is judged on its own: a later batch may
      // call a procedure by name alone, which must not run twice.
      {"SELECT 1\nGO\nSELECT 2", true},
      {"SELECT 1\nGO 3\nSELECT 2\nGO", true},
      {"SELECT 1\nGO\nsp_refresh_stats", false},
      {"SELECT 1\nGO\nmy_proc 5", false},
      {"SELECT 1\nGO -- then\nUPDATE t SET a = 1", false},
      {"GO\nSELECT 1", true},
      {"GO\nGO 2\n", false},
      {"SELECT 1\nGO\n", true},
      {"SELECT '\nGO\nsp_x'", true},  // the GO line is inside a string
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_read_only_sql(c.sql, DbKind::SqlServer), c.read_only) << c.sql;
  }
}

// Each kind's own literals and comments: the texts that once passed as
// read-only while the server saw a write, and their honest neighbours.
TEST(IsReadOnlySql, ReadsEachKindByItsOwnLexis) {
  struct Case {
    DbKind kind;
    std::string sql;
    bool read_only;
  };
  const Case cases[] = {
      {DbKind::MySql, "SELECT * FROM t2 # what's in there\nWHERE a > 0;\nINSERT INTO t2 VALUES (1);\nSELECT SLEEP(3);",
       false},
      {DbKind::MySql, "SELECT * FROM t2 # what's in there\nWHERE a > 0", true},
      {DbKind::MySql, "SELECT 'O\\'Brien' AS n; DELETE FROM t", false},
      {DbKind::MySql, "SELECT 'O''Brien' AS n", true},
      {DbKind::MySql, "SELECT \"a\\\"b\"; DELETE FROM t", false},
      {DbKind::MySql, "SELECT 'a\\\\'; DELETE FROM t", false},
      {DbKind::MySql, "SELECT 1--1\nINSERT INTO t VALUES (1)", false},
      {DbKind::MySql, "SELECT 1 -- INSERT", true},
      {DbKind::MySql, "SELECT 1 --\tINSERT", true},
      // PostgreSQL ends a "--" comment at a lone CR as at LF; MySQL only at LF.
      {DbKind::Postgres, "SELECT 1 --c\r, w()", false},
      {DbKind::Postgres, "SELECT 1 --c\r\n", true},
      {DbKind::MySql, "SELECT 1 -- c\r, w()", true},
      {DbKind::MySql, "SELECT 1 /*! ; DELETE FROM t */", false},
      {DbKind::MySql, "SELECT 1 /*M!100100 ; DELETE FROM t */", false},
      {DbKind::MySql, "SELECT 1 /* DELETE */", true},
      {DbKind::MySql, "SELECT `it's`", true},
      {DbKind::MySql, "SELECT [a; DELETE FROM t]", false},  // no bracketed names here
      {DbKind::MySql, "SELECT 1 # open to the end is fine", true},
      {DbKind::Postgres, "SELECT E'it\\'s'; DELETE FROM t; SELECT 'x'", false},
      {DbKind::Postgres, "SELECT e'it\\'s'", true},
      {DbKind::Postgres, "SELECT 'a\\'; DELETE FROM t", false},
      {DbKind::Postgres, "SELECT $$it's$$; DELETE FROM t; SELECT 'x'", false},
      {DbKind::Postgres, "SELECT $tag$it's; DELETE$tag$", true},
      {DbKind::Postgres, "SELECT $\xc3\xa9$'$\xc3\xa9$; DELETE FROM t; SELECT $\xc3\xa9$'$\xc3\xa9$", false},
      {DbKind::Postgres, "SELECT $$open; DELETE", false},
      {DbKind::Postgres, "SELECT a$b$ FROM t; DELETE FROM t", false},
      {DbKind::Postgres, "SELECT $1", true},
      {DbKind::Postgres, "SELECT 1 /* a /* b */ DELETE */", true},
      {DbKind::Postgres, "SELECT [1]; DELETE FROM t; SELECT [2]", false},
      {DbKind::Postgres, "SELECT 1\nGO\nSELECT 2", true},
      {DbKind::Sqlite, "SELECT [x; DELETE]", true},
      {DbKind::Sqlite, "SELECT 'a\\'; DELETE FROM t", false},
      {DbKind::Sqlite, "SELECT 1 /* a /* b */ DELETE */", false},  // no nesting: DELETE runs
      {DbKind::Sqlite, "PRAGMA table_info(t)", false},  // a pragma given a value in parentheses may set it
      {DbKind::SqlServer, "SELECT 'a\\'; DELETE FROM t", false},
      {DbKind::SqlServer, "SELECT [a]]; DELETE]", true},
      {DbKind::MySql, "SELECT COUNT(*) AS n, SLEEP(CASE WHEN COUNT(*) = 0 THEN 60 ELSE 0 END) FROM marker_ab12", true},
      {DbKind::Postgres, "SELECT count(*) AS n, pg_sleep(CASE WHEN count(*) = 0 THEN 60 ELSE 0 END) IS NULL FROM public.m",
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_read_only_sql(c.sql, c.kind), c.read_only) << store::to_name(c.kind) << ": " << c.sql;
  }
}

// A call of any function but a few read-only built-ins may write; the
// session's settings decide how quotes and backslashes read, and a setting
// that is not known is read both ways.
TEST(IsReadOnlySql, PassesNoCallThatMayWriteUnderTheSessionsSettings) {
  const auto pg_with = [](bool conforming) {
    SessionLexis lexis;
    lexis.standard_conforming_strings = conforming;
    return lexis;
  };
  const SessionLexis pg_conforming = pg_with(true);
  const SessionLexis pg_escaping = pg_with(false);
  const SessionLexis my_default = mysql_session_lexis("STRICT_TRANS_TABLES,PIPES_AS_CONCAT");
  const SessionLexis my_no_backslash = mysql_session_lexis("NO_BACKSLASH_ESCAPES,STRICT_TRANS_TABLES");
  const SessionLexis my_ansi_quotes = mysql_session_lexis("REAL_AS_FLOAT,PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,ANSI");
  const SessionLexis unknown;
  struct Case {
    DbKind kind;
    SessionLexis session;
    std::string sql;
    bool read_only;
  };
  const Case cases[] = {
      // Plain reads.
      {DbKind::Postgres, pg_conforming, "SELECT 1", true},
      {DbKind::Postgres, pg_conforming, "SELECT count(*) FROM t", true},
      {DbKind::Postgres, pg_conforming, "SELECT now()", true},
      {DbKind::Postgres, unknown, "SELECT now()", true},
      {DbKind::Postgres, pg_conforming, "SELECT CAST(a AS varchar(10)), a::numeric(10, 2) FROM t WHERE a IN (1, 2)", true},
      {DbKind::Postgres, pg_conforming, "WITH c AS (SELECT max(a) AS m FROM t) SELECT * FROM c WHERE EXISTS (SELECT 1)",
       true},
      {DbKind::Postgres, pg_conforming, "EXPLAIN (COSTS OFF) SELECT 1", true},
      {DbKind::Postgres, pg_conforming, "SELECT pg_sleep(1)", true},
      {DbKind::MySql, my_default, "SELECT COUNT(*), NOW(), SLEEP(1) FROM t", true},
      {DbKind::MySql, unknown, "SELECT COUNT(*) FROM t", true},
      {DbKind::SqlServer, {}, "SELECT GETDATE(), count(*) FROM t", true},
      // Calls of functions that may write, however they are written.
      {DbKind::Postgres, pg_conforming, "SELECT w()", false},
      {DbKind::Postgres, pg_conforming, "VALUES (w())", false},
      {DbKind::Postgres, pg_conforming, "EXPLAIN ANALYZE SELECT w()", false},
      {DbKind::Postgres, pg_conforming, "SELECT nextval('s')", false},
      {DbKind::Postgres, pg_conforming, "SELECT * FROM w ()", false},
      {DbKind::Postgres, pg_conforming, "SELECT w/* c */()", false},
      {DbKind::Postgres, pg_conforming, "SELECT \"w\"()", false},
      {DbKind::Postgres, pg_conforming, "SELECT public.count(*)", false},
      {DbKind::Postgres, pg_conforming, "SELECT set_config('a.b', 'c', false)", false},
      {DbKind::Postgres, pg_conforming, "SET standard_conforming_strings = off", false},
      {DbKind::MySql, my_default, "SELECT w()", false},
      {DbKind::MySql, my_default, "SET @x = w()", false},
      {DbKind::MySql, my_default, "SELECT NEXTVAL(s)", false},
      {DbKind::MySql, my_default, "SELECT NEXT VALUE FOR s", false},
      {DbKind::MySql, my_default, "SELECT `w`()", false},
      {DbKind::MySql, my_default, "SET sql_mode = 'ANSI_QUOTES'", false},
      {DbKind::MySql, my_default, "SELECT @@sql_mode", true},
      {DbKind::SqlServer, {}, "SELECT dbo.w()", false},
      {DbKind::SqlServer, {}, "SELECT NEXT VALUE FOR s", false},
      // PostgreSQL: a backslash escapes inside '…' only while
      // standard_conforming_strings is off.
      {DbKind::Postgres, pg_escaping,
       "WITH a AS (SELECT '\\'' ), d AS (INSERT INTO wt VALUES (1) RETURNING 1) SELECT 1 FROM a, d -- '", false},
      {DbKind::Postgres, unknown,
       "WITH a AS (SELECT '\\'' ), d AS (INSERT INTO wt VALUES (1) RETURNING 1) SELECT 1 FROM a, d -- '", false},
      {DbKind::Postgres, pg_conforming, "SELECT 'a\\' AS x", true},
      {DbKind::Postgres, pg_escaping, "SELECT 'a\\' AS x", false},  // open to the end
      // MySQL: NO_BACKSLASH_ESCAPES and ANSI_QUOTES as the session has them.
      {DbKind::MySql, my_no_backslash, "SELECT '\\'; INSERT INTO wt VALUES (1); SELECT 1; -- '", false},
      {DbKind::MySql, my_default, "SELECT '\\'; INSERT INTO wt VALUES (1); SELECT 1; -- '", true},
      {DbKind::MySql, unknown, "SELECT '\\'; INSERT INTO wt VALUES (1); SELECT 1; -- '", false},
      {DbKind::MySql, my_ansi_quotes, "SELECT 1 AS \"\\\"; INSERT INTO wt VALUES (1); SELECT 1; -- \"", false},
      {DbKind::MySql, my_default, "SELECT 1 AS \"\\\"; INSERT INTO wt VALUES (1); SELECT 1; -- \"", true},
      {DbKind::MySql, unknown, "SELECT 1 AS \"\\\"; INSERT INTO wt VALUES (1); SELECT 1; -- \"", false},
      {DbKind::MySql, my_ansi_quotes, "SELECT \"w\"()", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_read_only_sql(c.sql, c.kind, c.session), c.read_only) << store::to_name(c.kind) << ": " << c.sql;
  }
}

TEST(SessionChangeOf, NamesWhatAStatementSetsOnItsSession) {
  using ostrafel::db::SessionState;
  using ostrafel::db::session_change_of;
  struct Case {
    const char* sql;
    DbKind kind;
    std::uint16_t set;
    std::uint16_t cleared;
  };
  const Case cases[] = {
      {"SELECT 1", DbKind::Postgres, 0, 0},
      {"INSERT INTO t VALUES (1)", DbKind::MySql, 0, 0},
      {"SET search_path = s1", DbKind::Postgres, SessionState::settings, 0},
      // PostgreSQL's SET LOCAL ends with its transaction; MySQL's is the session's.
      {"set local statement_timeout = 5", DbKind::Postgres, 0, 0},
      {"SET TRANSACTION ISOLATION LEVEL SERIALIZABLE", DbKind::Postgres, 0, 0},
      {"SET LOCAL sql_mode = ''", DbKind::MySql, SessionState::settings, 0},
      {"SELECT set_config('search_path', 's1', false)", DbKind::Postgres, SessionState::settings, 0},
      {"SET autocommit = 0", DbKind::MySql, SessionState::autocommit_off, 0},
      {"SET SESSION autocommit=OFF", DbKind::MySql, SessionState::autocommit_off, 0},
      {"SET @@session.autocommit = 0", DbKind::MySql, SessionState::autocommit_off, 0},
      {"SET autocommit = 1", DbKind::MySql, 0, SessionState::autocommit_off},
      {"SET @v = 1", DbKind::MySql, SessionState::variables, 0},
      {"SELECT @v := 2", DbKind::MySql, SessionState::variables, 0},
      {"SET NAMES utf8mb4", DbKind::MySql, SessionState::settings, 0},
      {"CREATE TEMPORARY TABLE k (a INT)", DbKind::MySql, SessionState::temporary_tables, 0},
      {"create temp table k (a integer)", DbKind::Postgres, SessionState::temporary_tables, 0},
      {"CREATE GLOBAL TEMPORARY TABLE k (a integer)", DbKind::Postgres, SessionState::temporary_tables, 0},
      {"SELECT * INTO TEMP k FROM t", DbKind::Postgres, SessionState::temporary_tables, 0},
      {"CREATE TABLE temp (a integer)", DbKind::Postgres, 0, 0},
      {"USE otherdb", DbKind::MySql, SessionState::database, 0},
      {"PREPARE p FROM 'SELECT 1'", DbKind::MySql, SessionState::prepared, 0},
      {"PREPARE p AS SELECT 1", DbKind::Postgres, SessionState::prepared, 0},
      {"CREATE TABLE pg_temp.x (a integer)", DbKind::Postgres, SessionState::temporary_tables, 0},
      {"LISTEN ch", DbKind::Postgres, SessionState::listening, 0},
      {"DECLARE c CURSOR WITH HOLD FOR SELECT 1", DbKind::Postgres, SessionState::cursors, 0},
      {"SELECT pg_advisory_lock(1)", DbKind::Postgres, SessionState::locks, 0},
      {"SELECT GET_LOCK('l', 0)", DbKind::MySql, SessionState::locks, 0},
      {"LOCK TABLES t WRITE", DbKind::MySql, SessionState::locks, 0},
      {"HANDLER t OPEN", DbKind::MySql, SessionState::locks, 0},
      {"SELECT 1 INTO @x", DbKind::MySql, SessionState::variables, 0},
      {"SELECT @'x' := 1", DbKind::MySql, SessionState::variables, 0},
      // Each assignment of a SET list counts.
      {"SET autocommit=1, @x=5", DbKind::MySql, SessionState::variables, SessionState::autocommit_off},
      {"SET @x = 1, sql_mode = ''", DbKind::MySql, SessionState::variables | SessionState::settings, 0},
      {"/*!40101 SET autocommit=0 */", DbKind::MySql, SessionState::autocommit_off, 0},
      // Inside literals and comments nothing counts.
      {"SELECT 'SET x = 1; USE db'", DbKind::MySql, 0, 0},
      {"SELECT 1 -- SET search_path = s1", DbKind::Postgres, 0, 0},
      {"SELECT 1; SET search_path = s1", DbKind::Postgres, SessionState::settings, 0},
      // Left open: it may hide anything.
      {"SELECT 'open", DbKind::Postgres,
       SessionState::settings | SessionState::variables | SessionState::temporary_tables | SessionState::prepared, 0},
  };
  for (const auto& c : cases) {
    const auto change = session_change_of(c.sql, c.kind);
    EXPECT_EQ(change.set.bits(), c.set) << c.sql;
    EXPECT_EQ(change.cleared.bits(), c.cleared) << c.sql;
  }
}

TEST(SessionChangeOf, DescribesWhatASessionHeld) {
  using ostrafel::db::SessionState;
  EXPECT_EQ(SessionState(SessionState::settings).describe(), "SET values");
  EXPECT_EQ(SessionState::of_bits(SessionState::transaction | SessionState::temporary_tables).describe(),
            "an open transaction and temporary tables");
  EXPECT_EQ(SessionState::of_bits(SessionState::autocommit_off | SessionState::variables | SessionState::database)
                .describe(),
            "autocommit switched off, session variables and the database chosen with USE");
}
