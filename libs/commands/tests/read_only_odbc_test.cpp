// ODBC connections marked read-only, through the driver manager to the test
// PostgreSQL cluster and to a SQLite file. Nothing puts the server into a
// read-only mode there, so the program's refusal is all of it: a query that
// moves a sequence on, has SQLite analyse into its file or merge a full-text
// index there, or hides a write where the server ends a comment before the
// generic grammar does, is not sent. The state is read afterwards from a
// connection of the server's own driver.
#include <filesystem>

#include "pg_fixture.h"
#include "qv/driver-odbc/odbc.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class OdbcReadOnly : public PostgresStatementCommands {
 protected:
  void SetUp() override {
    PostgresStatementCommands::SetUp();
    if (IsSkipped()) return;
    drivers->install(driver::odbc::make_odbc_driver(runtime));
  }
  // A session on the ODBC connection string `conn`, opened with `access`.
  std::string open_odbc(const std::string& conn, const std::string& access, const std::string& user = "",
                        const std::string& password = "") {
    Json saved = ok("save_connection", R"({"draft":{"name":"odbc","production":false,"colour":"","access":")" + access +
                                           R"(","shareOneConnection":false,"projectId":"default","noHistory":false,)"
                                           R"("kind":"odbc","host":"","port":0,"database":")" +
                                           conn + R"(","username":")" + user + R"("},"secrets":{"password":")" +
                                           password + "\"}}");
    const Json* id = saved.find("id");
    return id && id->is_string() ? open_session(id->as_string()) : std::string();
  }
  std::string open_pg_odbc(const std::string& access) {
    return open_odbc(
        "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + pg("PGT_PORT") + ";Database=" + pg("PGT_DATABASE") + ";",
        access, pg("PGT_USER"), pg("PGT_PASSWORD"));
  }
  void expect_refused(const std::string& session, const std::string& sql) {
    for (const auto& answer : {read(session, sql), execute(session, sql).get()}) {
      EXPECT_EQ(kind_of(answer), "Refused") << sql << ": " << write_json(answer.value);
      EXPECT_EQ(message_of(answer), std::string(kReadOnlyRefusal)) << sql;
    }
  }
};

TEST_F(OdbcReadOnly, NoSequenceMovesOnThroughPostgres) {
  const std::string own = open_pg();
  ASSERT_FALSE(own.empty());
  for (const std::string sql :
       {"drop table if exists odbc_ro_t", "drop sequence if exists odbc_ro_seq", "create sequence odbc_ro_seq",
        "create table odbc_ro_t(a int)", "insert into odbc_ro_t values (1)"})
    run_sql(own, sql);
  const std::string state = "select last_value || ',' || is_called from odbc_ro_seq";
  ASSERT_EQ(first_cell(own, state).value_or(""), "1,false");

  const std::string ro = open_pg_odbc("readOnly");
  ASSERT_FALSE(ro.empty());
  for (const std::string sql : {"select nextval('odbc_ro_seq')", "select setval('odbc_ro_seq', 100)",
                                "select a from odbc_ro_t where NEXTVAL('odbc_ro_seq') > 0"})
    expect_refused(ro, sql);
  // A read still reads.
  EXPECT_EQ(first_cell(ro, "select count(*) from odbc_ro_t").value_or(""), "1");
  EXPECT_EQ(first_cell(own, state).value_or(""), "1,false");

  // Nothing on the server held it back: a session that may write moves it on.
  const std::string rw = open_pg_odbc("readWrite");
  ASSERT_FALSE(rw.empty());
  EXPECT_EQ(first_cell(rw, "select nextval('odbc_ro_seq')").value_or(""), "1");
  EXPECT_EQ(first_cell(own, state).value_or(""), "1,true");
}

// PostgreSQL ends a line comment at a carriage return, and the ODBC driver
// sends the text as it stands: what follows it runs.
TEST_F(OdbcReadOnly, NoWriteAfterACarriageReturnInALineComment) {
  const std::string own = open_pg();
  ASSERT_FALSE(own.empty());
  for (const std::string sql :
       {"drop table if exists odbc_ro_cr", "create table odbc_ro_cr(a int)", "insert into odbc_ro_cr values (1), (2)"})
    run_sql(own, sql);
  const std::string sql = "select 1 -- a comment\r; delete from odbc_ro_cr";
  const std::string ro = open_pg_odbc("readOnly");
  ASSERT_FALSE(ro.empty());
  expect_refused(ro, sql);
  EXPECT_EQ(first_cell(own, "select count(*) from odbc_ro_cr").value_or(""), "2");
  // The server does run it.
  const std::string rw = open_pg_odbc("readWrite");
  ASSERT_FALSE(rw.empty());
  ASSERT_TRUE(run_to_end(rw, sql));
  EXPECT_EQ(first_cell(own, "select count(*) from odbc_ro_cr").value_or(""), "0");
}

TEST_F(OdbcReadOnly, SqliteAnalysesAndMergesNothingIntoTheFile) {
  if (!std::filesystem::exists("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"))
    GTEST_SKIP() << "the SQLite ODBC driver is missing (run scripts/setup)";
  const std::string conn = "Driver={SQLite3};Database=" + (folder / "odbc.sqlite").string() + ";";
  const std::string stats = "select count(*) from sqlite_master where name = 'sqlite_stat1'";
  const std::string query = "select count(*) from t where a = 3";
  {
    const std::string made = open_odbc(conn, "readWrite");
    ASSERT_FALSE(made.empty());
    for (const std::string sql :
         {"create table t(a, b)", "create index ti on t(a)",
          "with recursive c(x) as (select 1 union all select x + 1 from c where x < 2000) "
          "insert into t select x % 10, x from c",
          "create virtual table ft using fts4(x)", "insert into ft values ('one')", "insert into ft values ('two')"})
      ASSERT_TRUE(run_to_end(made, sql)) << sql;
  }
  // Each insert of the full-text table wrote a segment of its index.
  const std::string segments = "select count(*) from ft_segdir";
  const std::string ro = open_odbc(conn, "readOnly");
  ASSERT_FALSE(ro.empty());
  // The query gives the optimizer its reason to analyse the table.
  EXPECT_EQ(first_cell(ro, query).value_or(""), "200");
  for (const std::string sql : {"select * from pragma_optimize", "select * from main.\"PRAGMA_OPTIMIZE\"(65538)",
                                "select optimize(ft) from ft limit 1"})
    expect_refused(ro, sql);
  EXPECT_EQ(first_cell(ro, stats).value_or(""), "0");
  EXPECT_EQ(first_cell(ro, segments).value_or(""), "2");

  // The same two statements from a session that may write add the table of
  // figures to the file.
  const std::string rw = open_odbc(conn, "readWrite");
  ASSERT_FALSE(rw.empty());
  EXPECT_EQ(first_cell(rw, query).value_or(""), "200");
  ASSERT_TRUE(run_to_end(rw, "select * from pragma_optimize"));
  EXPECT_EQ(first_cell(rw, stats).value_or(""), "1");
  // And merges the full-text index into one segment.
  ASSERT_TRUE(run_to_end(rw, "select optimize(ft) from ft limit 1"));
  EXPECT_EQ(first_cell(rw, segments).value_or(""), "1");
}

}  // namespace
