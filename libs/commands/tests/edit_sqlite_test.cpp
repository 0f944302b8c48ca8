// The edit and transaction commands over real SQLite sessions, opened
// through the session engine on a file made by create_database.
#include "qv/commands/edit.h"
#include "qv/store/sqlite.h"
#include "query_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class SqliteEdits : public StatementCommands {
 protected:
  std::string path;
  void SetUp() override {
    StatementCommands::SetUp();
    register_edit(d, sessions);
    path = (folder / "edits.sqlite").string();
    chosen->remember(path);
    ok("create_database", R"({"path":")" + path + "\"}");
    auto db = store::sql::Db::open(path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->exec("create table t (id integer primary key, v text); "
                 "insert into t values (1, 'a'), (2, 'b'), (3, 'c')"));
  }
  std::string open_file(const std::string& access) {
    Json draft =
        *parse_json(R"({"name":"f","kind":"sqlite","host":"","port":0,"username":"","production":false,"colour":"",)"
                    R"("shareOneConnection":false,"projectId":"default","noHistory":false})");
    draft.set("database", path);
    draft.set("access", access);
    Json args = Json::object();
    args.push("draft", std::move(draft));
    args.push("secrets", Json::object());
    Json saved = ok("save_connection", write_json(args));
    return saved.find("id") ? open_session(saved.find("id")->as_string()) : std::string();
  }
  // What the file holds, read by another connection.
  std::string values() {
    auto db = store::sql::Db::open(path);
    auto st = db->prepare("select group_concat(id || '=' || v, ' ') from (select * from t order by id)");
    EXPECT_TRUE(st && st->step());
    auto text = st->text(0);
    return text ? *text : std::string();
  }
  static std::string edits(const std::string& session, const std::string& set) {
    return R"({"sessionId":")" + session + R"(","sql":"select id, v from t","set":)" + set + "}";
  }
};

TEST_F(SqliteEdits, ReadOnlySessionPreviewsButRefusesToApply) {
  std::string session = open_file("readOnly");
  ASSERT_FALSE(session.empty());
  Json verdict = ok("result_editability", R"({"sessionId":")" + session + R"(","sql":"select id, v from t"})");
  EXPECT_EQ(verdict.find("state")->as_string(), "editable") << write_json(verdict);
  Json texts = ok("preview_edits", edits(session, kTwoUpdates));
  ASSERT_TRUE(texts.is_array());
  EXPECT_EQ(texts.as_array().size(), 2u);
  auto refused = call("apply_edits", edits(session, kTwoUpdates));
  EXPECT_EQ(write_json(refused.value),
            write_json(shell::CallAnswer::app_error(
                "Refused", "this connection is marked read-only, and only statements that read are sent from it")));
  EXPECT_EQ(values(), "1=a 2=b 3=c");
}

TEST_F(SqliteEdits, ARowChangedMeanwhileFailsAndTheOthersCommit) {
  std::string session = open_file("readWrite");
  ASSERT_FALSE(session.empty());
  {
    auto other = store::sql::Db::open(path);
    ASSERT_TRUE(other && other->exec("update t set v = 'changed' where id = 1"));
  }
  Json report = ok("apply_edits", edits(session, kTwoUpdates));
  ASSERT_TRUE(report.find("failed")) << write_json(report);
  const auto& failed = report.find("failed")->as_array();
  ASSERT_EQ(failed.size(), 1u) << write_json(report);
  EXPECT_EQ(failed[0].find("row")->as_uint(), 0u);
  const auto& applied = report.find("applied")->as_array();
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(write_json(applied[0]), R"({"row":1,"columns":[0,1],"values":["2","y"]})");
  EXPECT_EQ(values(), "1=changed 2=y 3=c");
}

TEST_F(SqliteEdits, AnOpenTransactionIsJoinedAndSettledByTheVerb) {
  std::string session = open_file("readWrite");
  ASSERT_FALSE(session.empty());
  ok("run_transaction", R"({"sessionId":")" + session + R"(","command":"begin"})");
  EXPECT_EQ(ok("tx_status", R"({"sessionId":")" + session + "\"}").find("state")->as_string(), "open");
  ok("apply_edits", edits(session, kTwoUpdates));
  EXPECT_EQ(values(), "1=a 2=b 3=c");  // not committed yet
  Json r = ok("run_transaction", R"({"sessionId":")" + session + R"(","command":"rollback"})");
  EXPECT_EQ(r.find("before")->as_string(), "open");
  EXPECT_EQ(values(), "1=a 2=b 3=c");
  ok("apply_edits", edits(session, kTwoUpdates));
  EXPECT_EQ(values(), "1=x 2=y 3=c");
  Json size = ok("database_size", R"({"sessionId":")" + session + "\"}");
  ASSERT_TRUE(size.is_string());
  EXPECT_GT(std::stoull(size.as_string()), 0u);
}

}  // namespace
