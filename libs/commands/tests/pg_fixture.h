// The statement-command fixture on the test program's throw-away PostgreSQL
// cluster (pg_cluster.h): started when a test first asks for it, stopped when
// the program ends; the tests skip when the server binaries are missing.
#pragma once

#include "pg_cluster.h"
#include "query_fixture.h"

namespace qv::commands::query_testing {

inline const auto* const g_pg_cluster_env =
    ::testing::AddGlobalTestEnvironment(new pgtest::ClusterEnv("qv-cmd-pg"));

class PostgresStatementCommands : public StatementCommands {
 protected:
  void SetUp() override {
    StatementCommands::SetUp();
    if (!pgtest::ready()) GTEST_SKIP() << pgtest::kMissing;
  }
  // One of the cluster's facts: PGT_HOST, PGT_PORT, PGT_USER, PGT_PASSWORD, ...
  static std::string pg(const char* key) { return pgtest::fact(key); }
};

}  // namespace qv::commands::query_testing
