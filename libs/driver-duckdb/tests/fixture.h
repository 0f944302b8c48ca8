// Shared by the DuckDB driver's tests: a started runtime, the driver, a
// private temp folder with database files made through the C interface,
// and helpers that drive a connection to its answers.
#pragma once

#include <gtest/gtest.h>
#include <duckdb.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "qv/driver-duckdb/duckdb.h"
#include "qv/driver/testing/stream_kit.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/test_support.h"

namespace qvt_duck {

using namespace qv;
using namespace qv::driver;
using namespace qv::driver::testing;

inline std::string message_of(const AppError& e) { return display_app_error(e); }

class DuckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_.start();
    driver_ = duckdb::make_duckdb_driver(rt_);
  }
  void TearDown() override {
    conns_.clear();
    rt_.stop();
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // A database file written with `script` through the library itself.
  std::string make_db(const std::string& name, const std::string& script = "") {
    std::string p = path(name);
    duckdb_database db = nullptr;
    duckdb_connection con = nullptr;
    EXPECT_EQ(duckdb_open(p.c_str(), &db), DuckDBSuccess);
    EXPECT_EQ(duckdb_connect(db, &con), DuckDBSuccess);
    if (!script.empty()) {
      duckdb_result r;
      bool ok = duckdb_query(con, script.c_str(), &r) == DuckDBSuccess;
      EXPECT_TRUE(ok) << (duckdb_result_error(&r) ? duckdb_result_error(&r) : "");
      duckdb_destroy_result(&r);
    }
    duckdb_disconnect(&con);
    duckdb_close(&db);
    return p;
  }

  Result<std::unique_ptr<DriverConnection>, AppError> open_raw(const std::string& database,
                                                               Access access = Access::ReadWrite,
                                                               std::optional<Transport> transport = std::nullopt) {
    auto cfg = std::make_shared<ConnectionConfig>();
    cfg->kind = DbKind::Duckdb;
    cfg->database = database;
    cfg->access = access;
    ConnectRequest req;
    req.config = cfg;
    return run(rt_, driver_->open_connection(req, std::move(transport)));
  }

  DriverConnection& open(const std::string& database, Access access = Access::ReadWrite) {
    auto c = open_raw(database, access);
    if (!c) {
      ADD_FAILURE() << message_of(c.error());
      throw std::runtime_error("open failed");
    }
    conns_.push_back(std::move(*c));
    return *conns_.back();
  }

  Outcome query(DriverConnection& c, const std::string& sql, bool whole = false,
                rt::CancelSignal cancel = rt::CancelSignal()) {
    StatementRequest req;
    req.request_id = "r1";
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

  void must(DriverConnection& c, const std::string& sql) {
    auto o = query(c, sql);
    ASSERT_FALSE(o.error) << sql << ": " << message_of(*o.error);
  }

  Cell scalar(DriverConnection& c, const std::string& sql) {
    auto o = query(c, sql);
    if (o.error || o.rows() != 1) {
      ADD_FAILURE() << sql << (o.error ? ": " + message_of(*o.error) : "");
      return std::nullopt;
    }
    return o.chunks[0].chunk.rows[0][0];
  }

  qvtest::TempDir tmp_{"duckdb-test"};
  std::string dir_ = tmp_.path.string();
  rt::Runtime rt_;
  std::shared_ptr<DatabaseDriver> driver_;
  std::vector<std::unique_ptr<DriverConnection>> conns_;
};

}  // namespace qvt_duck
