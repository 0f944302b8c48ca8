// Round trips on DuckDB files: CSV out and back in, and copies from the test
// PostgreSQL cluster into DuckDB and back; the rows compare equal with the
// table they came from.
#include <duckdb.h>

#include "pg_fixture.h"
#include "qv/driver-duckdb/duckdb.h"
#include "round_trip_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class DuckRoundTrips : public RoundTripFixture<PostgresStatementCommands> {
 protected:
  void SetUp() override {
    RoundTripFixture::SetUp();
    if (IsSkipped()) return;
    drivers->install(driver::duckdb::make_duckdb_driver(runtime));
  }
  // A new DuckDB file, made through the library, opened as a session; its
  // database takes the file's name.
  std::string open_duck(const std::string& name) {
    auto path = folder / (name + ".duckdb");
    duckdb_database db = nullptr;
    EXPECT_EQ(duckdb_open(path.c_str(), &db), DuckDBSuccess);
    duckdb_close(&db);
    return open_file("duckdb", path, false);
  }
  static ObjectPath duck_table(const std::string& database, const std::string& table) {
    return ObjectPath{{database, "main", table}};
  }
  void duck_kinds(const std::string& session, const std::string& table, bool filled = true) {
    run_sql(session, "create table " + table + " " + kDuckKinds);
    if (filled)
      run_sql(session, "insert into " + table + " (" + kRoundTripColumns + ") values " +
                           round_trip_rows(kEscapedRoundTripText, "'\\x00\\xFF\\x5C\\x27\\xC4'::blob", "''::blob",
                                           "true", "false"));
  }
};

TEST_F(DuckRoundTrips, CsvOutAndBackIn) {
  std::string duck = open_duck("rt_csv");
  duck_kinds(duck, "rt_csv");
  duck_kinds(duck, "rt_csv_back", false);
  auto file = export_file(duck, "select * from rt_csv", "rt_csv_duck.csv", "csv");
  // The moment with a zone is written as the instant in UTC.
  EXPECT_NE(file_text(file).find(",2020-01-01 00:07:13.5+00,"), std::string::npos) << file_text(file);
  expect_ok(load_file(duck, duck_table("rt_csv", "rt_csv_back"), file, 12), "load");
  EXPECT_EQ(differences(duck, duck_table("rt_csv", "rt_csv"), duck, duck_table("rt_csv", "rt_csv_back")), "[]");
  EXPECT_EQ(first_cell(duck, "select octet_length(bin) from rt_csv_back where id = 1"), "5");
}

// Over to DuckDB and back: the blob as bytes, the moment with a zone as
// the same instant, truth values and JSON as they are.
TEST_F(DuckRoundTrips, CopiedFromPostgresAndBack) {
  std::string pg_s = open_pg();
  ASSERT_FALSE(pg_s.empty());
  pg_kinds(pg_s, "rt_duck");
  pg_kinds(pg_s, "rt_duck_back", false);
  std::string duck = open_duck("rt_copy");
  duck_kinds(duck, "rt_duck", false);

  expect_ok(copy(pg_s, pg_table("rt_duck"), duck, duck_table("rt_copy", "rt_duck")), "over");
  EXPECT_EQ(first_cell(duck, "select hex(bin) || ' ' || flag || ' ' || epoch(stamp_tz) from rt_duck where id = 1"),
            "00FF5C27C4 true 1577837233.5");
  expect_ok(copy(duck, duck_table("rt_copy", "rt_duck"), pg_s, pg_table("rt_duck_back")), "back");
  EXPECT_EQ(differences(pg_s, pg_table("rt_duck"), pg_s, pg_table("rt_duck_back")), "[]");
}

}  // namespace
