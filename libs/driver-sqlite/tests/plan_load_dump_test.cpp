// Plans, transactions, loads and dump plans.
#include "fixture.h"

using namespace qvt;

namespace {

TableLoadRequest load_of(std::vector<std::string> path, std::size_t rows, std::uint64_t batch) {
  TableLoadRequest r;
  r.table = ObjectPath{std::move(path)};
  r.columns = {"n", "label"};
  for (std::size_t i = 1; i <= rows; ++i) r.rows.push_back(Row{std::to_string(i), "row " + std::to_string(i)});
  r.batch_rows = batch;
  r.cancel = rt::CancelSignal();
  return r;
}

}  // namespace

TEST_F(SqliteTest, QueryPlans) {
  auto& c = open(":memory:");
  must(c, "create table a(id integer primary key, x)");
  must(c, "create index ax on a(x)");
  must(c, "create table b(id integer primary key, y)");
  auto one = run(rt_, c.explain("select * from a", false));
  ASSERT_TRUE(one) << message_of(one.error());
  EXPECT_FALSE(one->executed);
  EXPECT_EQ(one->root.object, "a");
  auto constant = run(rt_, c.explain("select 1", false));
  EXPECT_EQ(constant->root.label, "SCAN CONSTANT ROW");
  EXPECT_EQ(constant->root.object, "CONSTANT");
  auto join = run(rt_, c.explain("select * from a, b where a.id = b.id", false));
  ASSERT_TRUE(join);
  EXPECT_EQ(join->root.label, "query plan");
  EXPECT_EQ(join->root.children.size(), 2u);
  auto search = run(rt_, c.explain("select * from a where x = 1", false));
  EXPECT_EQ(search->root.object, "a");
  EXPECT_EQ(search->root.label.rfind("SEARCH a USING", 0), 0u);
  EXPECT_EQ(run(rt_, c.explain("select ?", false)).error(),
            AppError::query("Wrong number of parameters passed to query. Got 0, needed 1"));
  EXPECT_EQ(run(rt_, c.explain("select 1; select 2", false)).error(), AppError::query("Multiple statements provided"));
  EXPECT_FALSE(run(rt_, c.explain("select * from nowhere", false)));
}

TEST_F(SqliteTest, TransactionVerbs) {
  auto& c = open(":memory:");
  EXPECT_EQ(*run(rt_, c.transaction_state()), (TxStatus{TxState::Idle, std::nullopt}));
  auto begun = run(rt_, c.transaction_verb(TxCommand::Begin));
  ASSERT_TRUE(begun);
  EXPECT_EQ(*begun, (TxResult{TxState::Idle, TxStatus{TxState::Open, std::nullopt}}));
  auto again = run(rt_, c.transaction_verb(TxCommand::Begin));
  EXPECT_EQ(again.error(), AppError::query("cannot start a transaction within a transaction"));
  auto back = run(rt_, c.transaction_verb(TxCommand::Rollback));
  EXPECT_EQ(*back, (TxResult{TxState::Open, TxStatus{TxState::Idle, std::nullopt}}));
  EXPECT_FALSE(run(rt_, c.transaction_verb(TxCommand::Commit)));
}

// A commit the file refuses because another connection still reads it
// (SQLITE_BUSY once the busy wait runs out) leaves the transaction open with
// its rows, typed or by the verb; it lands once the reader lets go.
TEST_F(SqliteTest, ACommitRefusedBusyLeavesTheTransactionOpen) {
  std::string p = make_db("busy.db", "create table t(a);");
  auto& c = open(p);
  auto state = [&] { return run(rt_, c.transaction_state())->state; };
  ASSERT_TRUE(run(rt_, c.transaction_verb(TxCommand::Begin)));
  must(c, "insert into t values (1)");
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "begin; select count(*) from t;", nullptr, nullptr, nullptr), SQLITE_OK);

  auto typed = query(c, "commit");
  ASSERT_TRUE(typed.error);
  EXPECT_NE(message_of(*typed.error).find("database is locked"), std::string::npos) << message_of(*typed.error);
  EXPECT_EQ(state(), TxState::Open);
  auto verb = run(rt_, c.transaction_verb(TxCommand::Commit));
  ASSERT_FALSE(verb);
  EXPECT_EQ(state(), TxState::Open);
  EXPECT_EQ(scalar(c, "select count(*) from t"), "1");

  ASSERT_EQ(sqlite3_exec(reader, "commit", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(reader);
  auto landed = run(rt_, c.transaction_verb(TxCommand::Commit));
  ASSERT_TRUE(landed) << message_of(landed.error());
  EXPECT_EQ(*landed, (TxResult{TxState::Open, TxStatus{TxState::Idle, std::nullopt}}));
  sqlite3* after = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &after), SQLITE_OK);
  int rows = -1;
  sqlite3_exec(
      after, "select count(*) from t",
      [](void* out, int, char** v, char**) { return *static_cast<int*>(out) = std::atoi(v[0]), 0; }, &rows, nullptr);
  sqlite3_close(after);
  EXPECT_EQ(rows, 1);
}

TEST_F(SqliteTest, LoadsInBatchesWithProgress) {
  auto& c = open(":memory:");
  must(c, "create table \"we\"\"ird\"(n integer, label text)");
  auto req = load_of({"main", "we\"ird"}, 1001, 500);
  std::vector<std::uint64_t> seen;
  req.progress = [&](std::uint64_t n) { seen.push_back(n); };
  auto totals = run(rt_, c.load(req));
  ASSERT_TRUE(totals) << message_of(totals.error());
  EXPECT_EQ(*totals, (LoadTotals{1001, 3}));
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{500, 1000, 1001}));
  EXPECT_EQ(scalar(c, "select count(*) || ':' || sum(n) from \"we\"\"ird\""), "1001:501501");

  auto ones = load_of({"main", "we\"ird"}, 5, 0);
  EXPECT_EQ(*run(rt_, c.load(ones)), (LoadTotals{5, 5}));
  auto none = load_of({"main", "we\"ird"}, 0, 10);
  EXPECT_EQ(*run(rt_, c.load(none)), (LoadTotals{0, 0}));
  // Empty text stays text; none is NULL.
  auto cells = load_of({"main", "we\"ird"}, 1, 1);
  cells.rows[0] = Row{std::nullopt, ""};
  ASSERT_TRUE(run(rt_, c.load(cells)));
  EXPECT_EQ(scalar(c, "select typeof(n) || typeof(label) from \"we\"\"ird\" where n is null"), "nulltext");
}

TEST_F(SqliteTest, LoadFailuresLeaveTheTableAsItWas) {
  auto& c = open(":memory:");
  must(c, "create table t(n integer primary key, label text)");
  auto dup = load_of({"main", "t"}, 1001, 500);
  dup.rows[700][0] = "3";  // collides with row 3 inside the second batch
  auto failed = run(rt_, c.load(dup));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            AppError::internal("the database refused the batch starting at row 501: UNIQUE constraint failed: t.n"));
  EXPECT_EQ(scalar(c, "select count(*) from t"), "0");
  EXPECT_EQ(run(rt_, c.transaction_state())->state, TxState::Idle);

  auto short_row = load_of({"main", "t"}, 3, 10);
  short_row.rows[1] = Row{"2"};
  EXPECT_EQ(run(rt_, c.load(short_row)).error(),
            AppError::internal("the database refused the batch starting at row 1: Wrong number of parameters passed "
                               "to query. Got 5, needed 6"));
  auto long_row = load_of({"main", "t"}, 1, 10);
  long_row.rows[0].push_back("extra");
  EXPECT_EQ(run(rt_, c.load(long_row)).error(),
            AppError::internal("the database refused the batch starting at row 1: Wrong number of parameters passed "
                               "to query. Got 3, needed 2"));

  auto cancelled = load_of({"main", "t"}, 10, 2);
  cancelled.cancel.cancel();
  EXPECT_EQ(run(rt_, c.load(cancelled)).error(), AppError::cancelled());
  EXPECT_EQ(scalar(c, "select count(*) from t"), "0");

  EXPECT_EQ(run(rt_, c.load(load_of({"main"}, 1, 1))).error(),
            AppError::internal("a load needs a table, and that path is 1 levels deep"));

  ASSERT_TRUE(run(rt_, c.transaction_verb(TxCommand::Begin)));
  auto inside = run(rt_, c.load(load_of({"main", "t"}, 1, 1)));
  EXPECT_EQ(inside.error(), AppError::internal("cannot start a transaction within a transaction"));
  ASSERT_TRUE(run(rt_, c.transaction_verb(TxCommand::Rollback)));
}

// A load writes what the table declares: a blob given as \x and its digits
// as the blob, and a number a column would keep as another number refused
// before any of the load stays.
TEST_F(SqliteTest, LoadsKeepBlobsAndRefuseNumbersTheColumnWouldChange) {
  auto& c = open(":memory:");
  must(c, "create table u(n integer primary key, amount decimal(20,6), b blob, note text)");
  TableLoadRequest r;
  r.table = ObjectPath{{"main", "u"}};
  r.columns = {"n", "amount", "b", "note"};
  r.rows = {Row{"1", "12.500000", "\\x00ff", "\\x00ff"}, Row{"2", "0.000001", "plain", std::nullopt}};
  r.batch_rows = 1;
  ASSERT_TRUE(run(rt_, c.load(r)));
  EXPECT_EQ(scalar(c, "select typeof(b) || hex(b) || ' ' || typeof(note) || ' ' || amount from u where n = 1"),
            "blob00FF text 12.5");
  EXPECT_EQ(scalar(c, "select typeof(b) from u where n = 2"), "text");

  must(c, "delete from u");
  r.rows.push_back(Row{"3", "-12345678901234.123456", std::nullopt, std::nullopt});
  auto refused = run(rt_, c.load(r));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::refused("row 3: `amount` holds -12345678901234.123456, which this column "
                                               "would keep as -12345678901234.123; nothing was written"));
  EXPECT_EQ(scalar(c, "select count(*) from u"), "0");
}

TEST_F(SqliteTest, DumpPlans) {
  std::string p = make_db("dump.db", R"(
    create table "b""q"("x""y" integer, g as ("x""y" + 1));
    create table a(k text primary key, v any) without rowid, strict;
    create view only_view as select 1;
    create table sqlitedata(z);
  )");
  auto& c = open(p);
  auto whole = run(rt_, c.dump_plan(ObjectPath{{"main"}}));
  ASSERT_TRUE(whole) << message_of(whole.error());
  ASSERT_EQ(whole->relations.size(), 3u);
  const auto& a = whole->relations[0];
  EXPECT_EQ(a.name, "\"a\"");
  EXPECT_EQ(a.create_sql, "CREATE TABLE a(k text primary key, v any) without rowid, strict");
  EXPECT_EQ(a.row_form, kMarkerColumn);
  EXPECT_EQ(a.row_limit, std::nullopt);
  const auto& bq = whole->relations[1];
  EXPECT_EQ(bq.qualified, "\"main\".\"b\"\"q\"");
  EXPECT_EQ(bq.columns, (std::vector<std::string>{"\"x\"\"y\""}));
  EXPECT_EQ(bq.select,
            "select \"x\"\"y\", case typeof(\"x\"\"y\") when 'text' then 'c' else substr(typeof(\"x\"\"y\"),1,1) end "
            "from \"main\".\"b\"\"q\"");
  EXPECT_EQ(whole->relations[2].name, "\"sqlitedata\"");

  // The select runs and ends each row with its marker.
  must(c, "insert into a values ('k1', 2.5)");
  auto rows = query(c, whole->relations[0].select);
  ASSERT_FALSE(rows.error);
  EXPECT_EQ(rows.chunks[0].chunk.rows[0], (Row{"k1", "2.5", "cr"}));

  auto view = run(rt_, c.dump_plan(ObjectPath{{"main", "only_view"}}));
  EXPECT_EQ(view.error(), AppError::query("Query returned no rows"));
  EXPECT_EQ(run(rt_, c.dump_plan(ObjectPath{})).error(),
            AppError::internal("a dump needs a table or a database, and that is neither"));
  must(c, "attach ':memory:' as views_only");
  must(c, "create view views_only.v as select 1");
  EXPECT_EQ(run(rt_, c.dump_plan(ObjectPath{{"views_only"}})).error(),
            AppError::internal("there is no table here to dump"));
}

TEST_F(SqliteTest, FailedCommitOfALoadIsRolledBack) {
  auto& c = open(":memory:");
  must(c, "pragma foreign_keys = on");
  must(c, "create table parent(id integer primary key)");
  must(c, "create table t(n integer references parent(id) deferrable initially deferred, label text)");
  auto orphans = load_of({"main", "t"}, 3, 2);
  auto r = run(rt_, c.load(orphans));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::internal("FOREIGN KEY constraint failed"));
  // No transaction is left open that a later commit could keep.
  EXPECT_EQ(run(rt_, c.transaction_state())->state, TxState::Idle);
  EXPECT_EQ(scalar(c, "select count(*) from t"), "0");
}
