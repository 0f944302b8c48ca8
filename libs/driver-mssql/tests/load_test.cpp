// Loads against the scripted server: batches, progress, refusals, cancels,
// and the savepoint inside the person's open transaction.
#include "mssql_test_support.h"

using namespace mssqltest;

namespace {

std::vector<Row> load_rows_of(std::size_t n, std::size_t width) {
  std::vector<Row> rows;
  for (std::size_t i = 0; i < n; ++i) {
    Row r;
    for (std::size_t c = 0; c < width; ++c) r.push_back(std::to_string(i * 10 + c));
    rows.push_back(std::move(r));
  }
  return rows;
}

struct LoadFixture : MssqlFixture {
  int trancount = 0;
  int calls = 0;
  int refuse_call = -1;  // the call (from 0) the server refuses
  std::vector<std::uint64_t> progress;

  void script() {
    server.on("select @@trancount",
              Handler([this](PeerConn& p, const std::string&) { p.send_message(answer::ints("", {trancount})); }));
    for (auto s :
         {sql::kBegin, sql::kLoadCommit, sql::kLoadRollback, sql::kLoadSavepoint, sql::kLoadRollbackToSavepoint})
      server.on(std::string(s), answer::done());
  }
  // Every batch statement of `rows` rows answered, the refused one with an error.
  void batches_of(std::size_t rows, std::size_t width) {
    std::vector<std::string> cols;
    for (std::size_t c = 0; c < width; ++c) cols.push_back(c == 0 ? "a]b" : "c" + std::to_string(c));
    server.on(load_statement("[sales].[dbo].[orders]", cols, rows), Handler([this](PeerConn& p, const std::string&) {
                if (calls++ == refuse_call)
                  p.send_message(answer::error(547, "The INSERT statement conflicted with a constraint."));
                else p.send_message(answer::done(1));
              }));
  }
  TableLoadRequest request(std::size_t rows, std::size_t width, std::uint64_t batch = 5000) {
    TableLoadRequest r;
    r.table = ObjectPath{{"sales", "dbo", "tables", "orders"}};
    for (std::size_t c = 0; c < width; ++c) r.columns.push_back(c == 0 ? "a]b" : "c" + std::to_string(c));
    r.rows = load_rows_of(rows, width);
    r.batch_rows = batch;
    r.progress = [this](std::uint64_t n) { progress.push_back(n); };
    return r;
  }
};

}  // namespace

TEST(MssqlLoadShape, BatchSizesAndStatements) {
  EXPECT_EQ(load_batch_rows(5000, 2), 1000u);
  EXPECT_EQ(load_batch_rows(5000, 3), 699u);
  EXPECT_EQ(load_batch_rows(0, 3), 1u);
  EXPECT_EQ(load_batch_rows(10, 2100), 1u);
  EXPECT_EQ(load_batch_rows(10, 0), 10u);
  EXPECT_EQ(load_statement("[sales].[dbo].[orders]", {"a", "b"}, 2),
            "insert into [sales].[dbo].[orders] ([a], [b]) values (@P1, @P2), (@P3, @P4)");
}

TEST_F(LoadFixture, RowsGoInBatchesInsideATransactionOfTheirOwn) {
  script();
  batches_of(1000, 2);
  batches_of(500, 2);
  auto c = open_ok();
  auto req = request(2500, 2);
  req.rows[0][1] = std::nullopt;
  req.rows[1][1] = std::string();
  auto totals = run(rt, c->load(req));
  ASSERT_TRUE(totals) << message_of(totals.error());
  EXPECT_EQ(*totals, (LoadTotals{2500, 3}));
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{1000, 2000, 2500}));
  EXPECT_EQ(server.statements(), (std::vector<std::string>{"select @@trancount", "begin transaction", "commit"}));
  auto rpcs = server.rpc_calls();
  ASSERT_EQ(rpcs.size(), 3u);
  EXPECT_TRUE(rpcs[0].params.starts_with("@P1 nvarchar(4000),@P2 nvarchar(4000),@P3 nvarchar(4000)"));
  ASSERT_EQ(rpcs[0].values.size(), 2000u);
  EXPECT_EQ(rpcs[0].values[0], "0");
  EXPECT_EQ(rpcs[0].values[1], std::nullopt);  // absent is NULL
  EXPECT_EQ(rpcs[0].values[3], "");            // empty text stays text
  EXPECT_EQ(rpcs[2].values.size(), 1000u);
  EXPECT_TRUE(server.unknown().empty());
}

TEST_F(LoadFixture, ARefusedBatchRollsBackAndNamesItsFirstRow) {
  script();
  batches_of(1000, 2);
  batches_of(500, 2);
  refuse_call = 1;
  auto c = open_ok();
  auto totals = run(rt, c->load(request(2500, 2)));
  ASSERT_FALSE(totals);
  EXPECT_TRUE(message_of(totals.error()).starts_with("the server refused the batch starting at row 1001: "))
      << message_of(totals.error());
  EXPECT_EQ(server.statements(), (std::vector<std::string>{"select @@trancount", "begin transaction", "rollback"}));
}

TEST_F(LoadFixture, ASourceThatFailsRollsBackWithItsError) {
  script();
  batches_of(1000, 2);
  auto c = open_ok();
  auto req = request(0, 2);
  req.source = [given = 0](std::vector<Row>& out, std::size_t most) mutable -> Result<void, AppError> {
    if (given++ > 0) return err(AppError::internal("row 1002 has 1 fields where the header has 2"));
    out = load_rows_of(most, 2);
    return {};
  };
  auto totals = run(rt, c->load(req));
  ASSERT_FALSE(totals);
  EXPECT_EQ(totals.error(), AppError::internal("row 1002 has 1 fields where the header has 2"));
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{1000}));
  EXPECT_EQ(server.statements(), (std::vector<std::string>{"select @@trancount", "begin transaction", "rollback"}));
}

TEST_F(LoadFixture, InsideAnOpenTransactionOnlyASavepointSurroundsTheBatches) {
  trancount = 1;
  script();
  batches_of(699, 3);
  batches_of(1, 3);
  auto c = open_ok();
  auto totals = run(rt, c->load(request(700, 3)));
  ASSERT_TRUE(totals) << message_of(totals.error());
  EXPECT_EQ(*totals, (LoadTotals{700, 2}));
  EXPECT_EQ(server.statements(), (std::vector<std::string>{"select @@trancount", "save transaction quorvantel_load"}));

  refuse_call = 2;  // the first batch of the second load
  auto failed = run(rt, c->load(request(700, 3)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(server.statements().back(), "rollback transaction quorvantel_load");
}

TEST_F(LoadFixture, RefusalsBeforeAnythingIsSentAndACancelBetweenBatches) {
  script();
  batches_of(1, 2);
  auto c = open_ok();
  auto req = request(3, 2);
  req.rows[2].pop_back();
  auto uneven = run(rt, c->load(req));
  ASSERT_FALSE(uneven);
  EXPECT_EQ(message_of(uneven.error()), "a row carries 1 values where the load names 2 columns");
  auto shallow = request(1, 2);
  shallow.table = ObjectPath{{"sales", "dbo"}};
  EXPECT_EQ(message_of(run(rt, c->load(shallow)).error()), "a load needs a table, and that path is 2 levels deep");
  EXPECT_TRUE(server.statements().empty());

  // The cancel is read before each batch: the first goes, the second does not.
  auto cancelled = request(3, 2, 1);
  rt::CancelSignal cancel;
  cancelled.cancel = cancel;
  cancelled.progress = [&](std::uint64_t) { cancel.cancel(); };
  auto r = run(rt, c->load(cancelled));
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(r.error().value));
  EXPECT_EQ(server.rpc_calls().size(), 1u);
  EXPECT_EQ(server.statements().back(), "rollback");
}
