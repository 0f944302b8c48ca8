// Shared by the SQLite driver's tests: a started runtime, the driver, a
// private temp folder, and helpers that drive a connection to its answers.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <future>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qv/driver-sqlite/sqlite.h"
#include "qv/driver/testing/stream_kit.h"
#include "qv/runtime/runtime.h"

namespace qvt {

using namespace qv;
using namespace qv::driver;
using namespace qv::driver::testing;

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv-sqlite-test.XXXXXX";
    dir_ = mkdtemp(tmpl);
    rt_.start();
    driver_ = sqlite::make_sqlite_driver(rt_);
  }
  void TearDown() override {
    conns_.clear();
    rt_.stop();
    std::filesystem::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Writes a database with the given script through SQLite itself.
  std::string make_db(const std::string& name, const std::string& script) {
    std::string p = path(name);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
    char* msg = nullptr;
    int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &msg);
    EXPECT_EQ(rc, SQLITE_OK) << (msg ? msg : "");
    sqlite3_free(msg);
    sqlite3_close(db);
    return p;
  }

  Result<std::unique_ptr<DriverConnection>, AppError> open_raw(const std::string& database,
                                                               Access access = Access::ReadWrite,
                                                               std::optional<Transport> transport = std::nullopt) {
    auto cfg = std::make_shared<ConnectionConfig>();
    cfg->kind = DbKind::Sqlite;
    cfg->database = database;
    cfg->access = access;
    ConnectRequest req;
    req.config = cfg;
    return run(rt_, driver_->open_connection(req, std::move(transport)));
  }

  // An open connection kept until the test ends.
  DriverConnection& open(const std::string& database, Access access = Access::ReadWrite) {
    auto c = open_raw(database, access);
    if (!c) {
      ADD_FAILURE() << display_app_error(c.error());
      throw std::runtime_error("open failed");
    }
    conns_.push_back(std::move(*c));
    return *conns_.back();
  }

  Outcome query(DriverConnection& c, const std::string& sql, bool whole = false,
                rt::CancelSignal cancel = rt::CancelSignal()) {
    StatementRequest req;
    req.source.value = StatementSource::Sql{sql};
    req.cancel = cancel;
    req.whole_values = whole;
    auto stream = run(rt_, c.execute_query(req));
    if (!stream) {
      Outcome o;
      o.error = stream.error();
      return o;
    }
    return run(rt_, drain(std::move(*stream)));
  }

  // Runs statements that must succeed.
  void must(DriverConnection& c, const std::string& sql) {
    auto o = query(c, sql);
    ASSERT_FALSE(o.error) << sql << ": " << display_app_error(*o.error);
  }

  // The one cell of a one-row answer.
  Cell scalar(DriverConnection& c, const std::string& sql) {
    auto o = query(c, sql);
    if (o.error || o.rows() != 1) {
      ADD_FAILURE() << sql;
      return std::nullopt;
    }
    return o.chunks[0].chunk.rows[0][0];
  }

  std::string dir_;
  rt::Runtime rt_;
  std::shared_ptr<DatabaseDriver> driver_;
  std::vector<std::unique_ptr<DriverConnection>> conns_;
};

inline std::string message_of(const AppError& e) { return display_app_error(e); }

}  // namespace qvt
