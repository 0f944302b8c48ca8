// Statements on the scripted client: chunks, counts, the transaction word
// rule, errors and cancels.
#include "fixture.h"
#include "qv/driver/testing/wide_rows.h"

namespace qvt_oracle {
namespace {

struct OracleStatements : OracleFixture {};

TEST_F(OracleStatements, ChunksOfFiveHundredWithColumnsOnTheFirstOnly) {
  struct Case {
    std::size_t rows;
    std::vector<std::size_t> chunks;
  };
  const Case cases[] = {{0, {0}}, {500, {500, 0}}, {1001, {500, 500, 1}}};
  for (const auto& c : cases) {
    std::string sql = "select n from t" + std::to_string(c.rows);
    client->script(sql, rows_script(c.rows));
    Outcome o = execute(sql);
    ASSERT_FALSE(o.error) << message(*o.error);
    ASSERT_EQ(o.chunks.size(), c.chunks.size()) << c.rows;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ(o.chunks[i].chunk.rows.size(), c.chunks[i]);
      EXPECT_EQ(o.chunks[i].chunk.seq, i);
      EXPECT_EQ(o.chunks[i].chunk.request_id.value, "r1");
      // A result without rows never describes its columns.
      EXPECT_EQ(o.chunks[i].chunk.columns.has_value(), i == 0 && c.rows > 0) << c.rows << " chunk " << i;
    }
    ASSERT_TRUE(o.end);
    EXPECT_FALSE(o.end->affected);
  }
  EXPECT_EQ(count("commit"), 3u);  // a plain query is committed too while no transaction is open
}

TEST_F(OracleStatements, ColumnsCellsAndCuts) {
  Script s;
  s.type = StatementType::Select;
  ColumnInfo number;
  number.name = "AMOUNT";
  number.type = OracleType::Number;
  number.precision = 10;
  number.scale = 2;
  s.columns = {text_column("TXT", 4000), number};
  std::string big(70000, 'x');
  std::string split(65535, 'y');
  split += "\xc3\xa9";  // 65537 bytes; the two-byte character starts at 65535
  s.rows = {{Value{Value::Bytes{big}}, Value{Value::Bytes{"12.50"}}}, {Value{Value::Bytes{split}}, Value{}}};
  client->script("select big", s);
  Outcome o = execute("select big");
  ASSERT_EQ(o.chunks.size(), 1u);
  const auto& chunk = o.chunks[0].chunk;
  ASSERT_TRUE(chunk.columns);
  EXPECT_EQ((*chunk.columns)[0].type_name, "VARCHAR2(4000)");
  EXPECT_EQ((*chunk.columns)[1].type_name, "NUMBER(10,2)");
  EXPECT_EQ((*chunk.columns)[1].class_, ValueClass::Number);
  EXPECT_EQ(chunk.rows[0][0]->size(), 65536u);
  EXPECT_EQ(chunk.rows[0][1], "12.50");
  EXPECT_EQ(chunk.rows[1][0]->size(), 65535u);
  EXPECT_FALSE(chunk.rows[1][1]);
  EXPECT_EQ(chunk.truncated, (std::vector<TruncatedCell>{{0, 0, 70000}, {1, 0, 65537}}));
  EXPECT_EQ(o.chunks[0].bytes, 70000u + 5u + 65537u);

  auto whole = request("select big");
  whole.whole_values = true;
  auto stream = run(runtime, conn->execute_query(whole));
  ASSERT_TRUE(stream);
  Outcome w = run(runtime, drain(std::move(*stream)));
  EXPECT_EQ(w.chunks[0].chunk.rows[0][0]->size(), 70000u);
  EXPECT_TRUE(w.chunks[0].chunk.truncated.empty());
}

// Rows wider once written than a window's socket holds (four values of
// 64 KiB of control bytes, six bytes each in JSON) come in several chunks,
// each within the shared builder's bound.
TEST_F(OracleStatements, WideRowsComeInChunksBoundedInBytes) {
  Script s;
  s.type = StatementType::Select;
  s.columns = {text_column("A", 4000), text_column("B", 4000), text_column("C", 4000), text_column("D", 4000)};
  const std::string cell(65536, '\x01');
  const Value v{Value::Bytes{cell}};
  s.rows.assign(20, {v, v, v, v});
  client->script("select wide", s);
  Outcome o = execute("select wide");
  ASSERT_FALSE(o.error) << message(*o.error);
  qv::driver::testing::expect_wide_rows_bounded(o.chunks, 20, 4, cell);
  ASSERT_TRUE(o.end);
}

TEST_F(OracleStatements, TransactionWordsDecideTheDriversCommit) {
  Script insert;
  insert.type = StatementType::Insert;
  insert.row_count = 3;
  client->script("insert into t select * from s", insert);
  Outcome o = execute("insert into t select * from s");
  EXPECT_TRUE(o.chunks.empty());
  ASSERT_TRUE(o.end);
  EXPECT_EQ(o.end->affected, std::optional<std::uint64_t>(3));
  EXPECT_EQ(client->log(), (std::vector<std::string>{"prepare insert into t select * from s",
                                                     "execute insert into t select * from s", "commit"}));

  struct Step {
    const char* sql;
    bool commits;
  };
  // Flag clear: rollback to a savepoint is an ordinary statement.
  // set transaction sets the flag; nothing is committed until commit.
  const Step steps[] = {{"COMMIT WORK", false},
                        {"rollback to sp", true},
                        {"set transaction read only", false},
                        {"update t set a = 1", false},
                        {"rollback to sp", false},
                        {"select 1 from dual", false},
                        {"commit", false},
                        {"update t set a = 2", true},
                        {"set transaction read write", false},
                        {"rollback", false},
                        {"delete from t", true}};
  for (const auto& s : steps) {
    client->clear_log();
    Outcome r = execute(s.sql);
    ASSERT_TRUE(r.end) << s.sql;
    EXPECT_EQ(count("commit"), s.commits ? 1u : 0u) << s.sql;
  }
}

TEST_F(OracleStatements, ServerErrorsEndTheStreamWithoutCommit) {
  Script bad;
  bad.execute_error = ClientError::oracle(904, "ORA-00904: \"NOPE\": invalid identifier", 8);
  client->script("select nope from dual", bad);
  Outcome o = execute("select nope from dual");
  ASSERT_TRUE(o.error);
  const auto& q = std::get<AppError::Query>(o.error->value);
  EXPECT_EQ(q.message, "ORA-00904: \"NOPE\": invalid identifier");
  EXPECT_EQ(q.position, std::optional<std::uint32_t>(8));
  EXPECT_EQ(count("commit"), 0u);

  // A fetch failing after the first chunk: that chunk stays delivered.
  Script late = rows_script(700);
  late.fetch_error = std::pair{std::size_t{600}, ClientError::oracle(1722, "ORA-01722: invalid number")};
  client->script("select late", late);
  Outcome l = execute("select late");
  EXPECT_EQ(l.chunks.size(), 1u);
  ASSERT_TRUE(l.error);
  EXPECT_EQ(message(*l.error), "ORA-01722: invalid number");

  // A failed commit of the word rule is the statement's answer.
  client->fail_commit(ClientError::oracle(2091, "ORA-02091: transaction rolled back"));
  Outcome c = execute("update t set a = 1");
  ASSERT_TRUE(c.error);
  EXPECT_EQ(message(*c.error), "ORA-02091: transaction rolled back");
}

TEST_F(OracleStatements, CancelDuringABlockedFetchThenTheNextStatementRuns) {
  Script slow = rows_script(10);
  slow.block_after = 3;
  client->script("select slow", slow);
  rt::CancelSignal cancel;
  auto req = request("select slow", cancel);
  auto stream = run(runtime, conn->execute_query(req));
  ASSERT_TRUE(stream);
  ASSERT_TRUE(client->wait_blocked());
  cancel.cancel();
  Outcome o = run(runtime, drain(std::move(*stream)));
  EXPECT_TRUE(is_cancelled(o.error));
  EXPECT_EQ(count("commit"), 0u);

  client->script("select next", rows_script(2));
  Outcome next = execute("select next");
  ASSERT_FALSE(next.error) << message(*next.error);
  EXPECT_EQ(next.chunks[0].chunk.rows.size(), 2u);
}

TEST_F(OracleStatements, ALateCancelNeverBreaksTheNextStatement) {
  client->script("select one", rows_script(1));
  rt::CancelSignal cancel;
  Outcome first = execute("select one", cancel);
  ASSERT_TRUE(first.end);
  // Raised after the statement ended: no call of it runs, so no break is asked.
  cancel.cancel();
  Outcome second = execute("select one");
  ASSERT_FALSE(second.error) << message(*second.error);
  EXPECT_EQ(count("break"), 0u);
}

TEST_F(OracleStatements, ACancelWhileTheTaskWaitsForTheReaderStopsAtTheNextCall) {
  // Four chunks fill the channel; the task then waits with the fifth,
  // outside any client call.
  Script many = rows_script(3000);
  many.note_fetched = 2500;
  client->script("select many", many);
  rt::CancelSignal cancel;
  auto req = request("select many", cancel);
  auto stream = run(runtime, conn->execute_query(req));
  ASSERT_TRUE(stream);
  ASSERT_TRUE(client->wait_logged("fetched 2500"));
  cancel.cancel();
  Outcome o = run(runtime, drain(std::move(*stream)));
  EXPECT_TRUE(is_cancelled(o.error));
  EXPECT_EQ(o.chunks.size(), 5u);

  // Whether the break landed inside the last fetch or none was asked,
  // the next statement is not ended by it.
  client->script("select next", rows_script(2));
  Outcome next = execute("select next");
  ASSERT_FALSE(next.error) << message(*next.error);
  EXPECT_EQ(next.chunks.at(0).chunk.rows.size(), 2u);
}

TEST_F(OracleStatements, ACancelRaisedBeforeTheStartSendsNothing) {
  rt::CancelSignal cancel;
  cancel.cancel();
  Outcome o = execute("update t set a = 1", cancel);
  EXPECT_TRUE(is_cancelled(o.error));
  EXPECT_TRUE(client->log().empty());
}

TEST_F(OracleStatements, PathTargetsClosedConnectionsAndSettings) {
  StatementRequest by_path;
  by_path.request_id = "r";
  by_path.source.value = StatementSource::Node{ObjectPath{{"HR", "EMP"}}};
  auto stream = run(runtime, conn->execute_query(by_path));
  ASSERT_TRUE(stream);
  Outcome o = run(runtime, drain(std::move(*stream)));
  ASSERT_TRUE(o.error);
  EXPECT_EQ(message(*o.error),
            "this driver reads a node's rows from the statement its catalog names for it, and was asked for one by "
            "path instead; a caller that reached this asked without looking");

  run(runtime, conn->close());
  run(runtime, conn->close());
  EXPECT_TRUE(conn->is_closed());
  EXPECT_TRUE(client->wait_logged("close"));
  auto req = request("select 1 from dual");
  auto closed = run(runtime, conn->execute_query(req));
  ASSERT_FALSE(closed);
  EXPECT_EQ(message(closed.error()), "the connection is closed");
  EXPECT_FALSE(std::get<AppError::Connection>(closed.error().value).retriable);
  EXPECT_TRUE(run(runtime, conn->read_settings()));
  EXPECT_TRUE(run(runtime, conn->write_settings({{"a", "b"}})));
  EXPECT_FALSE(*run(runtime, conn->database_bytes()));
}

}  // namespace
}  // namespace qvt_oracle
