// The statement commands against the Oracle driver installed on its
// scripted client: a saved Oracle connection opens, streams, cancels and
// answers the catalogue, session and plan commands unchanged.
#include "qv/driver-oracle/oracle.h"
#include "qv/driver-oracle/testing/fake_client.h"
#include "qv/catalog/cache.h"
#include "qv/commands/tree.h"
#include "query_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

using qv::driver::oracle::testing::FakeOracleClient;
using qv::driver::oracle::testing::Script;
namespace ora = qv::driver::oracle;

class OracleCommands : public StatementCommands {
 protected:
  std::shared_ptr<FakeOracleClient> client = std::make_shared<FakeOracleClient>();

  void SetUp() override {
    StatementCommands::SetUp();
    drivers->install(ora::make_oracle_driver(runtime, client));
  }
  std::string open_oracle() {
    std::string id = save(R"("kind":"oracle","host":"db.example","port":1521,"database":"ORCLPDB1","username":"scott")",
                          R"({"password":"tiger","keyPassphrase":null,"tunnelPassword":null})");
    EXPECT_FALSE(id.empty());
    return open_session(id);
  }
  static Script numbers(std::size_t n) {
    Script s;
    s.type = ora::StatementType::Select;
    ora::ColumnInfo c;
    c.name = "N";
    c.type = ora::OracleType::Number;
    s.columns = {c};
    for (std::size_t i = 0; i < n; ++i) s.rows.push_back({ora::Value{ora::Value::Bytes{std::to_string(i)}}});
    return s;
  }
};

TEST_F(OracleCommands, RowsStreamInChunksAndACancelledFetchLetsTheNextStatementRun) {
  std::string session = open_oracle();
  ASSERT_FALSE(session.empty());
  client->script("select n from big", numbers(1001));
  PendingCall run = execute(session, "select n from big");
  ASSERT_TRUE(run.answers());
  ASSERT_EQ(run.get().kind, shell::CallAnswer::Kind::Ok) << write_json(run.get().value);
  ASSERT_TRUE(run.channel->settle());
  auto shapes = chunk_shapes(run.channel->messages());
  ASSERT_FALSE(shapes.empty()) << write_json(run.get().value) << ::testing::PrintToString(client->statements());
  EXPECT_EQ(shapes[0], (std::pair<std::uint32_t, std::size_t>{0, 500}));

  Script slow = numbers(10);
  slow.block_after = 2;
  client->script("select n from slow", slow);
  PendingCall blocked = execute(session, "select n from slow");
  ASSERT_TRUE(client->wait_blocked());
  cancel(blocked.request);
  ASSERT_TRUE(blocked.answers());
  EXPECT_EQ(kind_of(blocked.get()), "Cancelled") << write_json(blocked.get().value);

  client->script("select n from one", numbers(1));
  EXPECT_EQ(first_cell(session, "select n from one"), std::optional<std::string>("0"));
}

TEST_F(OracleCommands, WritesCommitAndServerErrorsKeepTheirText) {
  std::string session = open_oracle();
  ASSERT_FALSE(session.empty());
  Script insert;
  insert.type = ora::StatementType::Insert;
  insert.row_count = 3;
  client->script("insert into t select * from s", insert);
  client->clear_log();
  auto outcome = run_to_end(session, "insert into t select * from s");
  ASSERT_TRUE(outcome);
  auto log = client->log();
  EXPECT_NE(std::find(log.begin(), log.end(), "commit"), log.end());

  Script bad;
  bad.execute_error = ora::ClientError::oracle(942, "ORA-00942: table or view does not exist", 15);
  client->script("select * from nope", bad);
  PendingCall failed = execute(session, "select * from nope");
  ASSERT_TRUE(failed.answers());
  EXPECT_EQ(kind_of(failed.get()), "Query") << write_json(failed.get().value);
  EXPECT_EQ(message_of(failed.get()), "ORA-00942: table or view does not exist");
}

TEST_F(OracleCommands, CatalogueSessionAndPlanCommandsReachTheDriverUnchanged) {
  auto cache = std::make_shared<catalog::CatalogCache>(session::structure_reader(sessions));
  register_tree(d, TreeServices{&runtime, cache, sessions});
  std::string session = open_oracle();
  ASSERT_FALSE(session.empty());
  auto ask = [&](const char* cmd, const std::string& rest) {
    return ok(cmd, R"({"sessionId":")" + session + R"(")" + rest + "}");
  };
  client->script_rows(ora::children_sql(ObjectPath{}, false), {{std::string("HR"), std::string("current")}});
  Json users = ask("tree_children", R"(,"path":[])");
  ASSERT_TRUE(users.is_array()) << write_json(users);
  ASSERT_EQ(users.as_array().size(), 1u);
  EXPECT_EQ(users.as_array()[0].find("name")->as_string(), "HR");

  client->clear_log();
  ask("search_catalog", R"(,"needle":"a_b%","limit":20)");
  auto searched = client->statements();
  EXPECT_NE(std::find(searched.begin(), searched.end(), ora::search_sql("a_b%", 20)), searched.end());

  const std::string own = "select sys_context('userenv','sid') from dual";
  client->script_rows(own, {{std::string("57")}});
  client->script_rows(std::string(ora::kSessionListSql),
                      {{std::string("57"), std::string("HR"), std::nullopt, std::string("ACTIVE"), std::string("1"),
                        std::nullopt, std::string("9")}});
  Json listed = ask("read_sessions", "");
  ASSERT_TRUE(listed.is_array()) << write_json(listed);
  EXPECT_EQ(listed.as_array().at(0).find("endingId")->as_string(), "57,9");
  // A list carries 500 connections at most: exactly 500 are answered whole,
  // one more is refused with the count.
  struct Listed {
    std::size_t open;
    std::optional<std::string> refusal;
  };
  for (const Listed& c :
       {Listed{500, std::nullopt}, Listed{501, "501 connections are open on this server and a list carries 500"}}) {
    std::vector<std::vector<std::optional<std::string>>> rows;
    for (std::size_t i = 0; i < c.open; ++i)
      rows.push_back({std::to_string(100 + i), std::string("HR"), std::nullopt, std::string("ACTIVE"), std::string("1"),
                      std::nullopt, std::string("9")});
    client->script_rows(std::string(ora::kSessionListSql), std::move(rows));
    auto a = call("read_sessions", R"({"sessionId":")" + session + "\"}");
    if (c.refusal) {
      EXPECT_EQ(kind_of(a), "Internal") << c.open;
      EXPECT_EQ(message_of(a), *c.refusal);
    } else {
      ASSERT_TRUE(a.value.is_array()) << c.open << write_json(a.value);
      EXPECT_EQ(a.value.as_array().size(), c.open);
    }
  }

  client->script_rows(own, {{std::string("99")}});
  client->clear_log();
  ask("end_server_session", R"(,"address":"57,1234")");
  ask("cancel_server_session", R"(,"address":"57,1234")");
  auto sent = client->statements();
  EXPECT_NE(std::find(sent.begin(), sent.end(), "alter system kill session '57,1234'"), sent.end());
  EXPECT_NE(std::find(sent.begin(), sent.end(), "alter system cancel sql '57, 1234'"), sent.end());
  auto own_end = call("end_server_session", R"({"sessionId":")" + session + R"(","address":"99,1"})");
  EXPECT_EQ(kind_of(own_end), "Connection");

  client->clear_log();
  auto analysed =
      call("explain_query", R"({"sessionId":")" + session + R"(","sql":"select 1 from dual","analyse":true})");
  EXPECT_EQ(kind_of(analysed), "Internal");
  EXPECT_TRUE(client->statements().empty());
}

}  // namespace
