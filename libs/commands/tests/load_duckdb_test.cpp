// load_rows into a DuckDB file: a text written with a zone goes into a
// TIMESTAMP as its clock in UTC, as DuckDB itself reads the zone, and one
// DuckDB reads no zone in is refused by its row; read back with DuckDB's own
// Node client (testing/duckdb-check).
#include <duckdb.h>

#include <filesystem>

#include "load_fixture.h"
#include "qv/driver-duckdb/duckdb.h"
#include "qv/testing/test_support.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

const std::string kCheckDir = QV_DUCKDB_CHECK_DIR;

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class DuckLoad : public LoadCommandsFixture<StatementCommands> {
 protected:
  std::filesystem::path file_;

  void SetUp() override {
    LoadCommandsFixture::SetUp();
    if (IsSkipped()) return;
    drivers->install(driver::duckdb::make_duckdb_driver(runtime));
    ASSERT_TRUE(std::filesystem::exists(kCheckDir + "/node_modules/@duckdb/node-api"))
        << "DuckDB's own client is missing: scripts/setup installs it into " << kCheckDir;
  }
  ObjectPath table_path(const std::string& table) override { return ObjectPath{{"zoned", "main", table}}; }

  std::string open_duck() {
    file_ = folder / "zoned.duckdb";
    duckdb_database db = nullptr;
    EXPECT_EQ(duckdb_open(file_.c_str(), &db), DuckDBSuccess);
    duckdb_close(&db);
    chosen->remember(file_.string());
    std::string id = save(R"("kind":"duckdb","host":"","port":0,"database":")" + file_.string() + R"(","username":"")");
    EXPECT_FALSE(id.empty());
    return open_session(id);
  }
  // The rows DuckDB's own client reads of `sql` from the file, once no
  // session holds it, as JSON arrays one a line (its version's line left out).
  std::string client_rows(const std::string& sql) {
    std::string out;
    EXPECT_EQ(qvtest::run("node " + quoted(kCheckDir + "/duck.js") + " new " + quoted(file_.string()) + " " +
                              quoted(sql) + " 2>&1",
                          &out),
              0)
        << out;
    return out.substr(out.find('\n') + 1);
  }
};

// Every zoned form DuckDB reads goes in as its clock in UTC (to the
// nanosecond in a TIMESTAMP_NS), whatever zone the session keeps, which is
// its own again afterwards; a text without a zone goes as it is. A zone
// DuckDB does not read, which its TIMESTAMP would drop, refuses the load by
// its row, and nothing is written.
TEST_F(DuckLoad, EveryZonedFormDuckdbReadsIsItsClockInUtc) {
  std::string s = open_duck();
  ASSERT_FALSE(s.empty());
  ASSERT_TRUE(run_to_end(s, "create table zoned_forms (id integer primary key, wall timestamp, fine timestamp_ns)"));
  ASSERT_TRUE(run_to_end(s, "set TimeZone = 'Asia/Kolkata'"));
  struct Case {
    std::string wall, fine, kept;
  };
  const std::vector<Case> cases = {
      {"2024-07-01 12:00:00+02", "", "2024-07-01 10:00:00"},
      {"2024-07-01 12:00:00 +02:00", "", "2024-07-01 10:00:00"},
      {"2024-07-01 12:00:00 America/Los_Angeles", "", "2024-07-01 19:00:00"},
      {"2024-01-15 12:00:00 America/Los_Angeles", "", "2024-01-15 20:00:00"},
      {"2024-07-01 12:00:00 EST", "2024-07-01 12:00:00.123456789 EST", "2024-07-01 17:00:00"},
      {"2024-07-01 12:00:00 Etc/GMT+5", "", "2024-07-01 17:00:00"},
      {"2024-07-01 12:00:00 UTC", "", "2024-07-01 12:00:00"},
      {"0044-03-15 (BC) 07:03:58-04:56:02", "", "0044-03-15 (BC) 12:00:00"},
      {"2024-07-01 12:00:00", "2024-07-01 12:00:00.123456789", "2024-07-01 12:00:00"},
      {"2024-07-01", "", "2024-07-01 00:00:00"},
      {"epoch", "", "1970-01-01 00:00:00"},
      {"infinity", "", "infinity"},
  };
  std::string file = "id;wall;fine\n", expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    file += std::to_string(i + 1) + ";" + cases[i].wall + ";" + cases[i].fine + "\n";
    expected += "[" + std::to_string(i + 1) + ",\"" + cases[i].kept + "\"]\n";
  }
  auto run =
      load_rows(s, "zoned_forms", chosen_file("zoned.csv", file), semicolons(), Mapping{{0u, 1u, 2u}, Blanks::Null});
  ASSERT_EQ(run.answer.kind, shell::CallAnswer::Kind::Ok) << run.answer.refusal << write_json(run.answer.value);

  auto unread = load_rows(s, "zoned_forms",
                          chosen_file("unread.csv",
                                      "id;wall;fine\n100;2024-07-01 12:00:00 EST;\n"
                                      "101;2024-07-01 12:00:00 msk;\n"),
                          semicolons(), Mapping{{0u, 1u, 2u}, Blanks::Null});
  EXPECT_EQ(kind_of(unread.answer), "Refused");
  EXPECT_EQ(message_of(unread.answer),
            "row 2: `wall` holds \"2024-07-01 12:00:00 msk\", a moment with a zone, which this column (TIMESTAMP) "
            "keeps as its clock in UTC, and the database cannot place it there (Conversion Error: Unknown TimeZone "
            "'msk'!); nothing was written");
  EXPECT_EQ(first_cell(s, "select current_setting('TimeZone')"), "Asia/Kolkata");
  ok("close_session", R"({"sessionId":")" + s + "\"}");

  EXPECT_EQ(client_rows("select id, wall::varchar from zoned_forms order by id"), expected);
  EXPECT_EQ(client_rows("select fine::varchar from zoned_forms where fine is not null order by id"),
            "[\"2024-07-01 17:00:00.123456789\"]\n[\"2024-07-01 12:00:00.123456789\"]\n");
}

}  // namespace
