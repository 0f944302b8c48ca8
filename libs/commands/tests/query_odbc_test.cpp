// The statement and transaction commands on an ODBC connection that reaches
// the test PostgreSQL cluster through the driver manager, and an export of
// its rows.
#include <cstdio>

#include "export_fixture.h"
#include "pg_fixture.h"
#include "qv/driver-odbc/odbc.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class OdbcCommands : public PostgresStatementCommands {
 protected:
  void SetUp() override {
    PostgresStatementCommands::SetUp();
    if (IsSkipped()) return;
    drivers->install(driver::odbc::make_odbc_driver(runtime));
  }
  std::string open_odbc() {
    std::string conn =
        "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + pg("PGT_PORT") + ";Database=" + pg("PGT_DATABASE") + ";";
    std::string id =
        save(R"("kind":"odbc","host":"","port":0,"database":")" + conn + R"(","username":")" + pg("PGT_USER") + "\"",
             R"({"password":")" + pg("PGT_PASSWORD") + "\"}");
    EXPECT_FALSE(id.empty());
    return open_session(id);
  }
};

TEST_F(OdbcCommands, RowsStreamInChunksAndAnUpdateCountsItsRows) {
  std::string session = open_odbc();
  ASSERT_FALSE(session.empty());
  set_row_limit(10000);
  PendingCall run = execute(session, "select g from generate_series(1,1001) g");
  ASSERT_TRUE(run.answers());
  auto answer = run.get();
  ASSERT_EQ(answer.kind, shell::CallAnswer::Kind::Ok) << write_json(answer.value);
  auto outcome = from_json<QueryOutcome>(answer.value);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->rows, 1001u);
  ASSERT_TRUE(run.channel->settle());
  using Shapes = std::vector<std::pair<std::uint32_t, std::size_t>>;
  EXPECT_EQ(chunk_shapes(run.channel->messages()), (Shapes{{0, 500}, {1, 500}, {2, 1}}));

  run_sql(session, "drop table if exists odbc_cmd_t");
  run_sql(session, "create table odbc_cmd_t (n int)");
  run_sql(session, "insert into odbc_cmd_t values (1),(2),(3)");
  auto updated = run_to_end(session, "update odbc_cmd_t set n = n + 1");
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->rows, 0u);
  EXPECT_EQ(updated->affected, std::optional<std::string>("3"));
}

class OdbcExport : public ExportFixture<OdbcCommands> {};

// The file holds the bytes of a bytea as psql's own \copy writes them, not
// the driver's text of them.
TEST_F(OdbcExport, BytesReachACsvAsPsqlCopiesThem) {
  std::string s = open_odbc();
  ASSERT_FALSE(s.empty());
  run_sql(s, "drop table if exists odbc_bytes");
  run_sql(s, "create table odbc_bytes (id int, raw bytea)");
  run_sql(s, "insert into odbc_bytes values (1, '\\x0001ff'), (2, ''), (3, null)");
  const std::string sql = "select id, raw from odbc_bytes order by id";
  auto csv = chosen_target("bytes.csv");
  auto report = report_of(export_to(s, sql, csv, export_options_json("csv")));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->rows, 3u);
  const auto copied = folder / "copied.csv";
  std::string cmd = "PGPASSWORD='" + pg("PGT_PASSWORD") +
                    "' /usr/lib/postgresql/15/bin/psql -X -q -v ON_ERROR_STOP=1 -h " + pg("PGT_HOST") + " -p " +
                    pg("PGT_PORT") + " -U " + pg("PGT_USER") + " -d " + pg("PGT_DATABASE") + " -c \"\\copy (" + sql +
                    ") to '" + copied.string() + "' csv header\" 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(file_text(csv), file_text(copied));
  EXPECT_EQ(file_text(csv), "id,raw\n1,\\x0001ff\n2,\\x\n3,\n");
}

}  // namespace
