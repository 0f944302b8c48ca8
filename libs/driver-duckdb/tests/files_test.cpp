// Database files written by DuckDB's own client (testing/duckdb-check, its
// Node client at the newest version and at the last 1.x), opened and read by
// the driver; and a 1.x file written into by the driver, read again by the
// 1.x client, which a file upgraded behind its back would refuse.
#include <filesystem>

#include "fixture.h"

namespace {

using namespace qvt_duck;

const std::string kCheckDir = QV_DUCKDB_CHECK_DIR;

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs DuckDB's own client ("new" or "1x") on `file`; answers its exit status
// and what it printed: the library's version on the first line, then the rows
// of the last statement as JSON arrays, one a line.
int client(const std::string& which, const std::string& file, const std::vector<std::string>& sql, std::string* out) {
  std::string cmd = "node " + quoted(kCheckDir + "/duck.js") + " " + which + " " + quoted(file);
  for (const auto& s : sql) cmd += " " + quoted(s);
  return qvtest::run(cmd + " 2>&1", out);
}

const std::vector<std::string> kMake = {
    "create table kept (id integer primary key, label varchar, price decimal(12,2), seen_at timestamp, tags integer[], "
    "pair struct(a integer, b varchar))",
    "insert into kept values (1, 'first', 12.50, '2024-02-29 23:59:59.5', [1, 2], {'a': 1, 'b': 'x'}), "
    "(2, NULL, -0.07, '1999-12-31 00:00:00', [], NULL)",
    "insert into kept select i, 'row ' || i, i, '2000-01-01'::timestamp + to_days(i::integer), [i], NULL "
    "from range(3, 1001) t(i)"};

class DuckdbFiles : public DuckTest {
 protected:
  void SetUp() override {
    DuckTest::SetUp();
    ASSERT_TRUE(std::filesystem::exists(kCheckDir + "/node_modules/@duckdb/node-api"))
        << "DuckDB's own client is missing: scripts/setup installs it into " << kCheckDir;
  }

  // What every file of this test holds, read through the driver.
  void expect_kept(DriverConnection& c, const std::string& what) {
    auto o = query(c, "select * from kept where id <= 2 order by id");
    ASSERT_FALSE(o.error) << what << ": " << message_of(*o.error);
    ASSERT_EQ(o.rows(), 2u) << what;
    EXPECT_EQ(o.row(0), (Row{"1", "first", "12.50", "2024-02-29 23:59:59.5", "[1, 2]", "{a: 1, b: x}"})) << what;
    EXPECT_EQ(o.row(1), (Row{"2", std::nullopt, "-0.07", "1999-12-31 00:00:00", "[]", std::nullopt})) << what;
    EXPECT_EQ(scalar(c, "select count(*) || ' ' || sum(id) from kept"), Cell("1000 500500")) << what;
  }
};

// A file of the newest DuckDB, and both storage forms the last 1.x writes:
// the one every older version reads, and its own newest one.
TEST_F(DuckdbFiles, FilesOfTheNewestAndOfTheLast1xOpenAndRead) {
  struct Case {
    std::string which, storage, name;
  };
  const Case cases[] = {
      {"new", "", "newest.duckdb"},
      {"1x", "", "one_x.duckdb"},
      {"1x", "--latest-storage", "one_x_latest.duckdb"},
  };
  for (const auto& k : cases) {
    std::string file = path(k.name);
    std::vector<std::string> sql;
    if (!k.storage.empty()) sql.push_back(k.storage);
    sql.insert(sql.end(), kMake.begin(), kMake.end());
    std::string out;
    ASSERT_EQ(client(k.which, file, sql, &out), 0) << k.name << ": " << out;
    for (Access access : {Access::ReadOnly, Access::ReadWrite}) {
      auto c = open_raw(file, access);
      ASSERT_TRUE(c) << k.name << " (" << out.substr(0, out.find('\n')) << "): " << message_of(c.error());
      expect_kept(**c, k.name);
    }
  }
}

// A 1.x file written into through the driver stays a file the 1.x client
// opens, and that client reads what the driver wrote.
TEST_F(DuckdbFiles, A1xFileWrittenHereStillOpensIn1x) {
  std::string file = path("kept_1x.duckdb");
  std::string out;
  ASSERT_EQ(client("1x", file, kMake, &out), 0) << out;
  {
    auto c = open_raw(file, Access::ReadWrite);
    ASSERT_TRUE(c) << message_of(c.error());
    expect_kept(**c, "before the write");
    must(**c,
         "insert into kept values (1001, 'written here', 1.25, '2025-06-01 12:00:00', [7, 8], {'a': 2, 'b': 'y'})");
    must(**c, "create table added as select * from range(5) t(n)");
    must(**c, "checkpoint");
  }
  ASSERT_EQ(client("1x", file, {"select label, tags::varchar, pair::varchar from kept where id = 1001"}, &out), 0)
      << out;
  EXPECT_EQ(out.substr(out.find('\n') + 1), "[\"written here\",\"[7, 8]\",\"{'a': 2, 'b': y}\"]\n") << out;
  ASSERT_EQ(client("1x", file, {"select count(*) from added"}, &out), 0) << out;
  EXPECT_EQ(out.substr(out.find('\n') + 1), "[\"5\"]\n") << out;
}

}  // namespace
