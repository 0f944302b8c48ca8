// Loads on the scripted client: batches, widths, rollbacks and the
// savepoint inside the person's own transaction.
#include "fixture.h"

namespace qvt_oracle {
namespace {

struct OracleLoad : OracleFixture {
  const std::string insert = "insert into \"HR\".\"EMP\" (\"ID\", \"NAME\", \"NOTE\") values (:1, :2, :3)";

  TableLoadRequest load_request(std::size_t rows, std::uint64_t per_batch) {
    TableLoadRequest r;
    r.table = ObjectPath{{"HR", "EMP"}};
    r.columns = {"ID", "NAME", "NOTE"};
    for (std::size_t i = 0; i < rows; ++i)
      r.rows.push_back({std::to_string(i), std::string(i == 1500 ? 9 : 3, 'n'), std::nullopt});
    r.batch_rows = per_batch;
    return r;
  }
  std::vector<std::string> without_prepares() const {
    std::vector<std::string> out;
    for (auto& e : client->log())
      if (e.rfind("prepare ", 0) != 0) out.push_back(e);
    return out;
  }
};

TEST_F(OracleLoad, BatchesWithTheirOwnWidthsAndOneCommit) {
  auto req = load_request(2500, 1000);
  std::vector<std::uint64_t> progress;
  req.progress = [&](std::uint64_t n) { progress.push_back(n); };
  auto totals = run(runtime, conn->load(req));
  ASSERT_TRUE(totals) << message(totals.error());
  EXPECT_EQ(*totals, (LoadTotals{2500, 3}));
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{1000, 2000, 2500}));
  auto arrays = client->arrays();
  ASSERT_EQ(arrays.size(), 3u);
  EXPECT_EQ(arrays[0].sql, insert);
  EXPECT_EQ(arrays[0].rows, 1000u);
  EXPECT_EQ(arrays[2].rows, 500u);
  EXPECT_EQ(arrays[0].widths, (std::vector<std::uint32_t>{3, 3, 1}));
  EXPECT_EQ(arrays[1].widths, (std::vector<std::uint32_t>{4, 9, 1}));  // the all-null column binds width 1
  EXPECT_EQ(arrays[1].values[2][0], std::nullopt);
  EXPECT_EQ(without_prepares(),
            (std::vector<std::string>{"array " + insert, "array " + insert, "array " + insert, "commit"}));

  client->clear_log();
  auto empty = load_request(0, 10);
  EXPECT_EQ(*run(runtime, conn->load(empty)), (LoadTotals{0, 0}));
  EXPECT_EQ(client->log(), std::vector<std::string>{"commit"});
}

TEST_F(OracleLoad, AShortRowRollsBackWhatWentBefore) {
  auto req = load_request(7, 3);
  req.rows[6].push_back(std::string("extra"));
  auto failed = run(runtime, conn->load(req));
  ASSERT_FALSE(failed);
  EXPECT_EQ(message(failed.error()), "a row carries 4 values where the load names 3 columns");
  EXPECT_EQ(client->arrays().size(), 2u);
  EXPECT_EQ(without_prepares(), (std::vector<std::string>{"array " + insert, "array " + insert, "rollback"}));

  client->clear_log();
  Script refused;
  refused.execute_error = ClientError::oracle(1722, "ORA-01722: invalid number");
  client->script(insert, refused);
  auto server = run(runtime, conn->load(load_request(4, 2)));
  EXPECT_EQ(message(server.error()), "ORA-01722: invalid number");
  EXPECT_EQ(client->log().back(), "rollback");

  EXPECT_EQ(message(run(runtime, conn->load(TableLoadRequest{ObjectPath{{"HR"}}})).error()),
            "a load needs a schema and a table, and that path is 1 levels deep");
}

TEST_F(OracleLoad, ASourceThatFailsRollsBackWhatWentBefore) {
  auto req = load_request(0, 3);
  req.source = [given = 0](std::vector<Row>& out, std::size_t most) mutable -> Result<void, AppError> {
    if (given++ > 0) return err(AppError::internal("row 5 has 1 fields where the header has 3"));
    for (std::size_t i = 0; i < most; ++i) out.push_back({std::to_string(i), std::string("n"), std::nullopt});
    return {};
  };
  auto failed = run(runtime, conn->load(req));
  ASSERT_FALSE(failed);
  EXPECT_EQ(message(failed.error()), "row 5 has 1 fields where the header has 3");
  EXPECT_EQ(without_prepares(), (std::vector<std::string>{"array " + insert, "rollback"}));
}

TEST_F(OracleLoad, InsideThePersonsTransactionOnlyTheSavepointSurroundsTheBatches) {
  client->script_rows("select dbms_transaction.local_transaction_id from dual", {{std::nullopt}});
  ASSERT_TRUE(run(runtime, conn->transaction_verb(TxCommand::Begin)));
  client->clear_log();
  auto totals = run(runtime, conn->load(load_request(4, 2)));
  ASSERT_TRUE(totals);
  EXPECT_EQ(client->statements(), (std::vector<std::string>{"savepoint quorvantel_load", insert, insert}));
  EXPECT_EQ(count("commit"), 0u);

  client->clear_log();
  auto req = load_request(4, 2);
  req.cancel.cancel();
  EXPECT_TRUE(is_cancelled(run(runtime, conn->load(req)).error()));
  EXPECT_EQ(client->statements(),
            (std::vector<std::string>{"savepoint quorvantel_load", "rollback to savepoint quorvantel_load"}));
  EXPECT_EQ(count("rollback"), 0u);
  EXPECT_EQ(count("commit"), 0u);
}

TEST_F(OracleLoad, ALoadAbandonedPartWayIsRolledBackBeforeTheNextStatement) {
  Script stuck;
  stuck.block_execute = true;
  client->script(insert, stuck);
  auto req = std::make_shared<TableLoadRequest>(load_request(4, 2));
  std::promise<std::string> ended;
  auto answered = ended.get_future();
  rt::CancelSignal give_up;
  auto caller = [](DriverConnection& c, std::shared_ptr<TableLoadRequest> r,
                   std::promise<std::string> p) -> boost::asio::awaitable<void> {
    auto a = co_await c.load(*r);
    p.set_value(a ? std::string("loaded") : message(a.error()));
  };
  rt::spawn(runtime, caller(*conn, req, std::move(ended)), give_up);
  ASSERT_TRUE(client->wait_blocked());
  // The caller stops waiting while the batch runs on its worker.
  give_up.cancel();
  EXPECT_EQ(answered.get(), "the load task did not finish: a background task was cancelled");
  client->request_break();

  client->script("select next", rows_script(1));
  Outcome next = execute("select next");
  ASSERT_FALSE(next.error) << message(*next.error);
  auto log = client->log();
  auto rollback = std::find(log.begin(), log.end(), "rollback");
  auto statement = std::find(log.begin(), log.end(), "prepare select next");
  ASSERT_NE(rollback, log.end());
  EXPECT_LT(rollback, statement);
  EXPECT_EQ(count("commit"), 1u);  // the next statement's own commit only
}

TEST_F(OracleLoad, ACancelBeforeTheFirstBatchRollsBack) {
  auto req = load_request(3, 1);
  req.cancel.cancel();
  auto answer = run(runtime, conn->load(req));
  EXPECT_TRUE(is_cancelled(answer.error()));
  EXPECT_TRUE(client->arrays().empty());
  EXPECT_EQ(client->log(), std::vector<std::string>{"rollback"});
}

}  // namespace
}  // namespace qvt_oracle
