#pragma once
// A fixture with a temporary folder for SQLite files and the store, a run
// time, the application state and the real dispatcher, plus a SQLite handle
// of the test's own for setting files up and holding locks on them.

#include "src/app/dispatch.hpp"
#include "src/db/registry.hpp"
#include "src/store/records.hpp"
#include "tests/support/bridge_calls.hpp"
#include "tests/support/run_sync.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/wait_until.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrafel::testing {

class SqliteFixture : public ::testing::Test, protected BridgeCalls {
 protected:
  app::CommandContext& bridge_context() override { return ctx_; }

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(home_.create("ostrafel-sqlite", TempHome::Bus::nowhere)); }

  void TearDown() override {
    for (sqlite3* db : handles_) sqlite3_close_v2(db);
    handles_.clear();
    runtime_.reset();  // waits for abandoned statements before the files go
    home_.remove();
  }

  std::string path(const std::string& name) const { return (home_.root() / name).string(); }

  // A handle of the test's own on `file` (created when missing).
  sqlite3* open_own(const std::string& file) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    handles_.push_back(db);
    return db;
  }

  void exec_own(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << " in " << sql;
  }

  // A database file holding what `sql` makes.
  std::string make_db(const std::string& name, const std::string& sql) {
    const std::string file = path(name);
    sqlite3* db = open_own(file);
    exec_own(db, sql);
    return file;
  }

  static store::ConnectionInfo sqlite_profile(const std::string& id, std::optional<std::string> file) {
    store::ConnectionInfo p;
    p.id = id;
    p.name = id;
    p.kind = store::DbKind::Sqlite;
    p.file_path = std::move(file);
    return p;
  }

  template <typename Awaitable>
  auto run(Awaitable aw) {
    return run_sync(runtime_->executor(), std::move(aw));
  }

  // Saves a SQLite profile through the store command; returns its id.
  std::string save_sqlite(const std::string& name, const std::string& file) {
    nlohmann::json saved = value_of("save_connection", {{"req", {{"name", name}, {"kind", "sqlite"}, {"host", ""},
                                                                 {"database", ""}, {"username", ""},
                                                                 {"password", ""}, {"filePath", file}}}});
    return saved.value("id", std::string());
  }

  std::size_t tokens_of(const std::string& id) {
    return state_.cancel_tokens.with([&](auto& m) -> std::size_t {
      auto it = m.find(id);
      return it == m.end() ? 0 : it->second.size();
    });
  }

  TempHome home_;
  std::unique_ptr<util::Runtime> runtime_ = std::make_unique<util::Runtime>(2, 8);
  app::AppState state_;
  app::CommandContext ctx_{state_, *runtime_};
  std::vector<sqlite3*> handles_;
};

}  // namespace ostrafel::testing
