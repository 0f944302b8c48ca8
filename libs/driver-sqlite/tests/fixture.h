// Shared by the SQLite driver's tests: the drivers' test ground
// (qv/driver/testing/driver_test.h) with a private temp folder of database
// files written through SQLite itself.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <future>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qv/driver-sqlite/sqlite.h"
#include "qv/driver/testing/driver_test.h"
#include "qv/runtime/runtime.h"

namespace qvt {

using namespace qv;
using namespace qv::driver;
using namespace qv::driver::testing;

class SqliteTest : public DriverTest {
 protected:
  // Its statements go without a request id.
  SqliteTest() : DriverTest(sqlite::make_sqlite_driver, "") {}

  void SetUp() override {
    char tmpl[] = "/tmp/qv-sqlite-test.XXXXXX";
    dir_ = mkdtemp(tmpl);
    DriverTest::SetUp();
  }
  void TearDown() override {
    DriverTest::TearDown();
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
    return open_database(DbKind::Sqlite, database, access, std::move(transport));
  }

  // An open connection kept until the test ends.
  DriverConnection& open(const std::string& database, Access access = Access::ReadWrite) {
    return keep(open_raw(database, access));
  }

  std::string dir_;
};

inline std::string message_of(const AppError& e) { return display_app_error(e); }

}  // namespace qvt
