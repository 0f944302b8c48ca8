// The statement-command fixture on the test program's throw-away PostgreSQL
// cluster (pg_cluster.h): started when a test first asks for it, stopped when
// the program ends; the tests skip when the server binaries are missing.
#pragma once

#include "pg_cluster.h"
#include "query_fixture.h"

namespace qv::commands::query_testing {

inline const auto* const g_pg_cluster_env = ::testing::AddGlobalTestEnvironment(new pgtest::ClusterEnv("qv-cmd-pg"));

class PostgresStatementCommands : public StatementCommands {
 protected:
  void SetUp() override {
    StatementCommands::SetUp();
    if (!pgtest::ready()) GTEST_SKIP() << pgtest::kMissing;
  }
  // One of the cluster's facts: PGT_HOST, PGT_PORT, PGT_USER, PGT_PASSWORD, ...
  static std::string pg(const char* key) { return pgtest::fact(key); }

  // The test cluster saved as a connection with its password, reached at
  // `host` and `port` (the cluster's own, or a proxy's in front of it).
  std::string save_pg_at(const std::string& host, const std::string& port) {
    return save(R"("kind":"postgres","host":")" + host + R"(","port":)" + port + R"(,"database":")" +
                    pg("PGT_DATABASE") + R"(","username":")" + pg("PGT_USER") + "\"",
                R"({"password":")" + pg("PGT_PASSWORD") + "\"}");
  }
  // The test cluster saved as a connection with its password, and opened.
  std::string save_pg() { return save_pg_at(pg("PGT_HOST"), pg("PGT_PORT")); }
  std::string open_pg() {
    std::string id = save_pg();
    EXPECT_FALSE(id.empty());
    return open_session(id);
  }
  void run_sql(const std::string& session, const std::string& sql) { ASSERT_TRUE(run_to_end(session, sql)) << sql; }
  std::string show(const std::string& session, const std::string& setting) {
    return first_cell(session, "show " + setting).value_or("(none)");
  }
};

}  // namespace qv::commands::query_testing
