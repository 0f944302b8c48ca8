// The session and statement commands against SQLite files made through
// create_database.
#include <cstdio>

#include "query_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class SqliteCommands : public StatementCommands {
 protected:
  // A new database file, chosen as the person's own dialog would, saved as a
  // connection and opened.
  std::string open_new_file() {
    std::string path = (folder / "made.sqlite").string();
    chosen->remember(path);
    Json made = ok("create_database", R"({"path":")" + path + "\"}");
    EXPECT_TRUE(std::filesystem::exists(path)) << write_json(made);
    std::string id = save(R"("kind":"sqlite","host":"","port":0,"database":")" + path + R"(","username":"")");
    EXPECT_FALSE(id.empty());
    return open_session(id);
  }
  // The rows of a finished reading.
  static std::optional<Reading> reading_of(const shell::CallAnswer& a) {
    if (a.kind != shell::CallAnswer::Kind::Ok) {
      ADD_FAILURE() << a.refusal << write_json(a.value);
      return std::nullopt;
    }
    auto r = from_json<Reading>(a.value);
    if (!r) ADD_FAILURE() << r.error();
    return r ? std::optional<Reading>(std::move(*r)) : std::nullopt;
  }
};

TEST_F(SqliteCommands, RecursiveRowsStreamInAcknowledgedChunks) {
  std::string session = open_new_file();
  ASSERT_FALSE(session.empty());
  set_row_limit(10000);
  PendingCall run = execute(session,
                            "with recursive r(i) as (select 1 union all select i + 1 from r where i < 1001) "
                            "select i from r");
  ASSERT_TRUE(run.answers());
  auto answer = run.get();
  ASSERT_EQ(answer.kind, shell::CallAnswer::Kind::Ok) << write_json(answer.value);
  auto outcome = from_json<QueryOutcome>(answer.value);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->rows, 1001u);
  ASSERT_TRUE(run.channel->settle());
  using Shapes = std::vector<std::pair<std::uint32_t, std::size_t>>;
  EXPECT_EQ(chunk_shapes(run.channel->messages()), (Shapes{{0, 500}, {1, 500}, {2, 1}}));
  auto acks = run.channel->acks();
  ASSERT_EQ(acks.size(), 3u);
  for (const auto& a : acks) EXPECT_EQ(a.answer.kind, shell::CallAnswer::Kind::Ok) << write_json(a.answer.value);
}

TEST_F(SqliteCommands, CellsKeepTheirStoredForms) {
  std::string session = open_new_file();
  ASSERT_FALSE(session.empty());
  auto reading = reading_of(read(session,
                                 "select x'00ff' as b, 1e25 as big, 3.0 as whole, "
                                 "replace(hex(zeroblob(35000)), '0', 'a') as long_text"));
  ASSERT_TRUE(reading);
  ASSERT_EQ(reading->chunks.size(), 1u);
  const auto& chunk = std::get<RowChunk>(reading->chunks[0].value);
  ASSERT_EQ(chunk.rows.size(), 1u);
  const Row& row = chunk.rows[0];
  ASSERT_EQ(row.size(), 4u);
  EXPECT_EQ(row[0], "\\x00ff");
  EXPECT_EQ(row[1], "1e25");
  EXPECT_EQ(row[2], "3.0");
  ASSERT_TRUE(row[3]);
  EXPECT_LT(row[3]->size(), 70000u);
  EXPECT_EQ(row[3]->find_first_not_of('a'), std::string::npos);
  EXPECT_EQ(chunk.truncated, (std::vector<TruncatedCell>{{0, 3, 70000}}));
}

TEST_F(SqliteCommands, EndlessRecursionIsCancelled) {
  std::string session = open_new_file();
  ASSERT_FALSE(session.empty());
  PendingCall endless = execute(session,
                                "with recursive r(i) as (select 1 union all select i + 1 from r) "
                                "select count(*) from r");
  // Whether the cancel lands before the first step or during one, the
  // statement ends Cancelled; the recursion never ends by itself.
  cancel(endless.request);
  ASSERT_TRUE(endless.answers());
  EXPECT_EQ(kind_of(endless.get()), "Cancelled") << write_json(endless.get().value);

  auto after = reading_of(read(session, "select 41 + 1"));
  ASSERT_TRUE(after);
  ASSERT_EQ(after->chunks.size(), 1u);
  EXPECT_EQ(std::get<RowChunk>(after->chunks[0].value).rows, (std::vector<Row>{{Cell("42")}}));
}

// A writing statement is never given a page window: with the default row
// limit a window would have cut the write at the first page while the run
// reported success.
TEST_F(SqliteCommands, WritingStatementsLandWhole) {
  std::string session = open_new_file();
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(run_to_end(session, "create table items (id integer primary key, amount integer)"));
  auto wrote = run_to_end(session,
                          "with recursive n(i) as (select 1 union all select i + 1 from n where i < 10000) "
                          "insert into items (id) select i from n");
  ASSERT_TRUE(wrote);
  EXPECT_EQ(wrote->affected, "10000");
  EXPECT_FALSE(wrote->more);
  EXPECT_EQ(first_cell(session, "select count(*) from items"), "10000");

  auto removed = run_to_end(session, "with c(x) as (select 5000) delete from items where id > (select x from c)");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->affected, "5000");
  EXPECT_EQ(first_cell(session, "select count(*) from items"), "5000");

  // A reading of the same size is still paged.
  auto read_back = run_to_end(session, "select id from items");
  ASSERT_TRUE(read_back);
  EXPECT_EQ(read_back->rows, 500u);
  EXPECT_TRUE(read_back->more);
}

// The rows the sqlite3 shell prints for a statement, one line each in its
// list mode; none when the shell failed.
std::optional<std::size_t> shell_row_count(const std::string& file, const std::string& sql) {
  FILE* p = ::popen(("sqlite3 -bail '" + file + "' \"" + sql + "\" 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  std::size_t lines = 0;
  for (int c; (c = std::fgetc(p)) != EOF;) lines += c == '\n';
  if (::pclose(p) != 0) return std::nullopt;
  return lines;
}

// A count of a statement that carries its own window counts the rows the
// statement gives, as the sqlite3 shell reads them from the statement
// itself, in SQLite's forms of LIMIT and OFFSET.
TEST_F(SqliteCommands, ACountKeepsTheStatementsOwnWindow) {
  std::string session = open_new_file();
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(run_to_end(session, "create table counted (id integer primary key, g integer)"));
  ASSERT_TRUE(run_to_end(session,
                         "with recursive n(i) as (select 1 union all select i + 1 from n where i < 12) "
                         "insert into counted select i, i / 4 from n"));
  struct Case {
    const char* statement;
    const char* rows;
  };
  const Case cases[] = {
      {"select * from counted order by id limit 5", "5"},
      {"select * from counted order by id limit -1 offset 10", "2"},
      {"select * from counted limit 10, 5", "2"},
      {"select id from counted where g > 0 order by id limit 4 offset 7", "2"},
      {"select * from counted order by id limit 5 offset 20", "0"},
      {"select * from counted", "12"},
  };
  const std::string file = (folder / "made.sqlite").string();
  for (const auto& c : cases) {
    EXPECT_EQ(count_rows(session, c.statement), std::optional<std::string>(c.rows)) << c.statement;
    EXPECT_EQ(shell_row_count(file, c.statement), std::optional<std::size_t>(std::stoul(c.rows))) << c.statement;
  }
  EXPECT_EQ(count_rows(session, "select count(*) from counted limit 5"), std::nullopt);
  EXPECT_TRUE(sessions->request_ids().empty());
}

}  // namespace
