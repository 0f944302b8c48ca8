// result_editability, preview_edits, apply_edits, run_transaction, tx_status
// and database_size over sessions whose connection is a scripted driver.
#include "qv/driver/messages.h"
#include "test_connection.h"
#include "theme_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::testing;

namespace {

struct SessionCommands : ThemeTest {
  std::shared_ptr<FakeConnScript> script = std::make_shared<FakeConnScript>();
  void SetUp() override {
    ThemeTest::SetUp();
    insert_fake_session(*sessions, "rw", "c1", script);
    insert_fake_session(*sessions, "ro", "c2", script, Access::ReadOnly);
  }
  static std::string edits(const std::string& session, const std::string& set) {
    return R"({"sessionId":")" + session + R"(","sql":"select * from t","set":)" + set + "}";
  }
};

const std::string kOneUpdate =
    R"({"rows":[{"row":3,"action":"update","key":["1"],"cells":[{"column":1,"value":"x","old":"y",)"
    R"("compare":true,"expression":false}]}]})";

TEST_F(SessionCommands, EditSetReadsBothShapes) {
  struct Case {
    const char* json;
    bool reads;
  };
  const Case cases[] = {
      {R"({"rows":[]})", true},
      {R"([[]])", true},
      {R"j([[[0,"insert",[],[[2,"now()",null,false,true]]]]])j", true},
      {R"({"rows":[{"row":0,"action":"delete","key":[null],"cells":[{"column":0,"compare":false,"expression":false,"extra":1}]}]})",
       true},
      {R"([[], []])", false},
      {R"({"rows":[[0,"insert",[]]]})", false},
      {R"({"rows":[{"row":0,"action":"upsert","key":[],"cells":[]}]})", false},
      {R"({"rows":[{"row":0,"action":"insert","key":[],"cells":[{"column":0,"compare":false}]}]})", false},
      {R"({"rows":[],"rows":[]})", false},
  };
  for (const auto& c : cases) {
    auto r = read_edit_set(*parse_json(c.json));
    EXPECT_EQ(static_cast<bool>(r), c.reads) << c.json << (r ? "" : " -> " + r.error());
  }
  auto set = read_edit_set(*parse_json(R"j([[[7,"insert",[],[[2,"now()",null,false,true]]]]])j"));
  ASSERT_TRUE(set);
  ASSERT_EQ(set->rows.size(), 1u);
  EXPECT_EQ(set->rows[0].row, 7u);
  EXPECT_EQ(set->rows[0].action, EditAction::Insert);
  EXPECT_EQ(set->rows[0].cells[0].value, "now()");
  EXPECT_TRUE(set->rows[0].cells[0].expression);
  EXPECT_EQ(call("apply_edits", edits("rw", R"([[], []])")).refusal,
            "invalid args `set` for command `apply_edits`: invalid length 2, expected struct EditSet with 1 element");
}

TEST_F(SessionCommands, ExpressionGuardOnBothCommands) {
  const std::string bad = R"({"rows":[{"row":0,"action":"update","key":["1"],"cells":[)"
                          R"({"column":4,"value":"a; b","compare":false,"expression":false},)"
                          R"({"column":5,"value":"'--'","compare":false,"expression":true},)"
                          R"({"column":6,"value":"   ","compare":false,"expression":true}]}]})";
  auto refusal = app_error("Internal",
                           "column 5 is not one SQL expression: an expression may not be empty or hold a semicolon "
                           "or a comment, either of which would let it stop being one");
  EXPECT_EQ(error("preview_edits", edits("rw", bad)), refusal);
  EXPECT_EQ(error("apply_edits", edits("rw", bad)), refusal);
  EXPECT_TRUE(script->take().empty());
  // Not marked as expressions, the same texts are values.
  const std::string values = R"({"rows":[{"row":0,"action":"update","key":["1"],"cells":[)"
                             R"({"column":4,"value":"now(); --","compare":false,"expression":false}]}]})";
  ok("apply_edits", edits("rw", values));
}

TEST_F(SessionCommands, ReadOnlySessionPreviewsButDoesNotApply) {
  EXPECT_EQ(ok("preview_edits", edits("ro", kOneUpdate)), R"(["select * from t /* row 3 */"])");
  EXPECT_EQ(
      error("apply_edits", edits("ro", kOneUpdate)),
      app_error("Refused", "this connection is marked read-only, and only statements that read are sent from it"));
  EXPECT_EQ(script->take(), std::vector<std::string>{"render"});
  EXPECT_EQ(error("apply_edits", edits("gone", kOneUpdate)), app_error("Internal", "no session with id gone"));
}

TEST_F(SessionCommands, ApplyJoinsAnyTransactionButIdle) {
  script->report.applied.push_back(driver::EditApplied{3, {1}, {std::string("X")}});
  script->report.failed.push_back(
      driver::EditFailure{4, driver::EditFailureKind::RowChanged, std::nullopt, "the row was changed"});
  script->report.deleted = {9};
  const std::pair<driver::TxState, const char*> states[] = {{driver::TxState::Idle, "write join=0"},
                                                            {driver::TxState::Open, "write join=1"},
                                                            {driver::TxState::Failed, "write join=1"},
                                                            {driver::TxState::Unknown, "write join=1"}};
  for (const auto& [state, expected] : states) {
    script->tx.state = state;
    EXPECT_EQ(ok("apply_edits", edits("rw", kOneUpdate)),
              R"({"applied":[{"row":3,"columns":[1],"values":["X"]}],"deleted":[9],)"
              R"("failed":[{"row":4,"kind":"rowChanged","sqlstate":null,"message":"the row was changed"}]})");
    EXPECT_EQ(script->take(), (std::vector<std::string>{"state", expected}));
  }
  script->state_error = AppError::connection("this connection is closed", true);
  EXPECT_EQ(error("apply_edits", edits("rw", kOneUpdate)),
            write_json(to_json(AppError::connection("this connection is closed", true))));
  EXPECT_EQ(script->take(), std::vector<std::string>{"state"});
}

TEST_F(SessionCommands, EditabilityAsksTheDriverEveryTime) {
  const std::string args = R"({"sessionId":"ro","sql":" select 1 "})";
  EXPECT_EQ(ok("result_editability", args), R"({"state":"readOnly","data":{"code":"noKey","detail":"t"}})");
  ok("result_editability", args);
  EXPECT_EQ(script->take(), (std::vector<std::string>{"editability  select 1 ", "editability  select 1 "}));
  EXPECT_EQ(error("result_editability", R"({"sessionId":"x","sql":""})"),
            app_error("Internal", "no session with id x"));
}

TEST_F(SessionCommands, TransactionsStatusAndSize) {
  EXPECT_EQ(ok("tx_status", R"({"sessionId":"rw"})"), R"({"state":"idle","ageMs":null})");
  EXPECT_EQ(ok("run_transaction", R"({"sessionId":"rw","command":"begin"})"),
            R"({"before":"idle","after":{"state":"open","ageMs":"0"}})");
  EXPECT_EQ(ok("run_transaction", R"({"sessionId":"rw","command":"commit"})"),
            R"({"before":"open","after":{"state":"idle","ageMs":null}})");
  for (const char* bad : {"Begin", "", "savepoint"})
    EXPECT_EQ(call("run_transaction", std::string(R"({"sessionId":"rw","command":")") + bad + "\"}").kind,
              Answer::Kind::Refusal);
  EXPECT_EQ(error("run_transaction", R"({"sessionId":"nope","command":"begin"})"),
            app_error("Internal", "no session with id nope"));
  EXPECT_EQ(ok("database_size", R"({"sessionId":"rw"})"), "null");
  script->size = "8192";
  EXPECT_EQ(ok("database_size", R"({"sessionId":"rw"})"), R"("8192")");

  // A begun request refuses the verb before the driver is asked.
  script->take();
  auto req = sessions->insert_begun_request("rw");
  ASSERT_TRUE(req);
  EXPECT_EQ(error("run_transaction", R"({"sessionId":"rw","command":"rollback"})"),
            app_error("Refused", "a statement is running on this session"));
  EXPECT_TRUE(script->take().empty());
}

// Every window is told how a transaction ended, so that the one keeping the
// history of its statements settles them whichever window ended it.
TEST_F(SessionCommands, AnEndedTransactionIsToldToEveryWindow) {
  auto ended = [&] {
    std::vector<std::string> out;
    for (const auto& [event, payload] : sink.take())
      if (event == "transaction-ended") out.push_back(payload);
    return out;
  };
  sink.take();
  ok("run_transaction", R"({"sessionId":"rw","command":"begin"})");
  EXPECT_TRUE(ended().empty());
  ok("run_transaction", R"({"sessionId":"rw","command":"commit"})");
  EXPECT_EQ(ended(), (std::vector<std::string>{R"({"sessionId":"rw","outcome":"executed"})"}));
  // A failed transaction's commit is carried out as a rollback.
  script->tx = driver::TxStatus{driver::TxState::Failed, std::nullopt};
  ok("run_transaction", R"({"sessionId":"rw","command":"commit"})");
  EXPECT_EQ(ended(), (std::vector<std::string>{R"({"sessionId":"rw","outcome":"rolledBack"})"}));
  ok("run_transaction", R"({"sessionId":"rw","command":"begin"})");
  ok("run_transaction", R"({"sessionId":"rw","command":"rollback"})");
  EXPECT_EQ(ended(), (std::vector<std::string>{R"({"sessionId":"rw","outcome":"rolledBack"})"}));

  // A commit cut off with its connection: the server's word of its fate is
  // told as an end; a fate nobody knows, or another failure, is no end.
  const std::pair<std::string_view, const char*> lost[] = {
      {driver::msg::kCommitLandedConnectionLost, "executed"},
      {driver::msg::kCommitAbortedConnectionLost, "rolledBack"},
      {driver::msg::kCommitWroteNothing, "rolledBack"},
      {driver::msg::kCommitFateUnknown, nullptr},
      {"the connection is closed", nullptr},
  };
  for (const auto& [message, outcome] : lost) {
    SCOPED_TRACE(std::string(message));
    script->tx = driver::TxStatus{driver::TxState::Open, std::uint64_t{0}};
    script->verb_error = AppError::connection(std::string(message), true);
    EXPECT_EQ(call("run_transaction", R"({"sessionId":"rw","command":"commit"})").kind, Answer::Kind::Error);
    EXPECT_EQ(ended(), outcome
                           ? std::vector<std::string>{std::string(R"({"sessionId":"rw","outcome":")") + outcome + "\"}"}
                           : std::vector<std::string>{});
  }
  // A rollback cut off says nothing of a commit.
  script->verb_error = AppError::connection(std::string(driver::msg::kCommitLandedConnectionLost), true);
  EXPECT_EQ(call("run_transaction", R"({"sessionId":"rw","command":"rollback"})").kind, Answer::Kind::Error);
  EXPECT_TRUE(ended().empty());
}

TEST_F(SessionCommands, StatusLeavesLastUseAlone) {
  auto before = sessions->last_used("rw");
  ASSERT_TRUE(before && *before);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ok("tx_status", R"({"sessionId":"rw"})");
  EXPECT_EQ(*sessions->last_used("rw"), *before);
  ok("database_size", R"({"sessionId":"rw"})");
  EXPECT_GT(**sessions->last_used("rw"), **before);
}

}  // namespace
