#pragma once
// Shared by the PostgreSQL and MySQL integration tests: the test servers'
// settings from the environment, a result sink that keeps what a run
// streamed as JSON, and a session recorder that keeps the recorded ids.

#include "src/db/postgres_mysql_results.hpp"
#include "src/util/runtime.hpp"
#include "tests/support/run_sync.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrafel::testing {

// The value of an environment variable the test servers set. Fails the
// test when the environment is supposed to be there (OSTRAFEL_TEST_ENV) but
// the variable is missing, skips it otherwise.
inline std::optional<std::string> server_env(const char* name) {
  const char* v = std::getenv(name);
  if (v && *v) return std::string(v);
  return std::nullopt;
}

#define OSTRAFEL_REQUIRE_ENV(var, name)                                                   \
  std::string var;                                                                        \
  if (auto value_ = ::ostrafel::testing::server_env(name)) {                              \
    var = *value_;                                                                        \
  } else if (std::getenv("OSTRAFEL_TEST_ENV")) {                                          \
    FAIL() << name << " is not set although OSTRAFEL_TEST_ENV is";                        \
  } else {                                                                                \
    GTEST_SKIP() << name << " not set; start scripts/test-env";                           \
  }

// Keeps every result set as {"columns": [...], "rows": [[...]]}.
class JsonResultSets final : public db::ResultSetSink, public db::CellSink {
 public:
  void begin_result_set(std::span<const std::string_view> columns) override {
    nlohmann::json names = nlohmann::json::array();
    for (auto c : columns) names.push_back(std::string(c));
    sets.push_back({{"columns", names}, {"rows", nlohmann::json::array()}});
  }
  db::CellSink& begin_row(std::size_t) override {
    row_ = nlohmann::json::array();
    return *this;
  }
  void end_row() override { sets.back()["rows"].push_back(std::move(row_)); }
  void discard() override { sets = nlohmann::json::array(); }

  void null() override { row_.push_back(nullptr); }
  void boolean(bool v) override { row_.push_back(v); }
  void integer(std::int64_t v) override { row_.push_back(v); }
  void unsigned_integer(std::uint64_t v) override { row_.push_back(v); }
  void floating(double v) override { row_.push_back(v); }
  void text(std::string_view v) override { row_.push_back(std::string(v)); }
  void json(nlohmann::json&& v) override { row_.push_back(std::move(v)); }

  // The one cell of a one-row, one-column answer.
  const nlohmann::json& only_cell() const { return sets.at(0).at("rows").at(0).at(0); }

  nlohmann::json sets = nlohmann::json::array();

 private:
  nlohmann::json row_;
};

class RecordedSessions final : public db::SessionRecorder {
 public:
  void record(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    current_ = id;
    all_.push_back(id);
  }
  void forget() override {
    std::lock_guard lock(mutex_);
    current_.reset();
  }
  std::optional<std::uint64_t> current() const {
    std::lock_guard lock(mutex_);
    return current_;
  }
  std::vector<std::uint64_t> all() const {
    std::lock_guard lock(mutex_);
    return all_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::uint64_t> current_;
  std::vector<std::uint64_t> all_;
};

}  // namespace ostrafel::testing
