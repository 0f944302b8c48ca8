// The statement-command fixture with the MySQL-family driver beside the
// PostgreSQL and SQLite ones, on the test program's throw-away MariaDB
// server (mariadb_server.h): started when a test first asks for it, stopped
// when the program ends; the tests skip when the server binaries are missing.
#pragma once

#include "mariadb_server.h"
#include "qv/driver-mysql/mysql.h"
#include "query_fixture.h"

namespace qv::commands::query_testing {

inline const auto* const g_mariadb_env = ::testing::AddGlobalTestEnvironment(new mytest::ServerEnv);

// `Base` is StatementCommands, or a fixture built on it that brings another
// server of its own (a copy between two kinds needs both).
template <class Base = StatementCommands>
class MysqlStatementCommands : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (this->IsSkipped()) return;
    if (!mytest::ready()) GTEST_SKIP() << mytest::kMissing;
    this->drivers->install(driver::mysql::make_mysql_driver(this->runtime));
  }
  static std::string my(const char* key) { return mytest::fact(key); }

  // The test server saved as a connection with its password, without TLS;
  // its sessions open one connection for everything when `share_one`.
  std::string save_mysql(const std::string& access = "readWrite", bool share_one = false) {
    Json saved = this->ok("save_connection",
                          R"({"draft":{"name":"maria","production":false,"colour":"","access":")" + access +
                              R"(","shareOneConnection":)" + (share_one ? "true" : "false") +
                              R"(,"projectId":"default","noHistory":false,"kind":"mysql",)"
                              R"("host":")" +
                              my("MYT_HOST") + R"(","port":)" + my("MYT_PORT") + R"(,"database":")" +
                              my("MYT_DATABASE") + R"(","username":")" + my("MYT_USER") +
                              R"(","tls":{"mode":"off"}},"secrets":{"password":")" + my("MYT_PASSWORD") + "\"}}");
    const Json* id = saved.find("id");
    return id && id->is_string() ? id->as_string() : std::string();
  }
  std::string open_mysql(const std::string& access = "readWrite", bool share_one = false) {
    std::string id = save_mysql(access, share_one);
    EXPECT_FALSE(id.empty());
    return id.empty() ? std::string() : this->open_session(id);
  }
  // A table's address in the MySQL tree: database, its tables folder, the table.
  static ObjectPath mysql_table(const std::string& table) { return ObjectPath{{my("MYT_DATABASE"), "tables", table}}; }
};

}  // namespace qv::commands::query_testing
