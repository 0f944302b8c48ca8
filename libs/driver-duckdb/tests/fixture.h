// Shared by the DuckDB driver's tests: the drivers' test ground
// (qv/driver/testing/driver_test.h) with a private temp folder of database
// files made through the C interface.
#pragma once

#include <gtest/gtest.h>
#include <duckdb.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "qv/driver-duckdb/duckdb.h"
#include "qv/driver/testing/driver_test.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/test_support.h"

namespace qvt_duck {

using namespace qv;
using namespace qv::driver;
using namespace qv::driver::testing;

inline std::string message_of(const AppError& e) { return display_app_error(e); }

class DuckTest : public DriverTest {
 protected:
  DuckTest() : DriverTest(duckdb::make_duckdb_driver) {}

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
    return open_database(DbKind::Duckdb, database, access, std::move(transport));
  }

  DriverConnection& open(const std::string& database, Access access = Access::ReadWrite) {
    return keep(open_raw(database, access));
  }

  qvtest::TempDir tmp_{"duckdb-test"};
  std::string dir_ = tmp_.path.string();
};

}  // namespace qvt_duck
