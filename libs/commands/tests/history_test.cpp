// remember_statement, settle_transaction, history_page and clear_history on
// a real local store.
#include "qv/store/sqlite.h"
#include "theme_fixture.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::testing;

namespace {

using HistoryCommands = ThemeTest;

std::string entry(const std::string& statement, const std::string& outcome, const std::string& tx = "null",
                  const std::string& project = "default") {
  Json e = Json::object();
  e.push("projectId", project);
  e.push("connectionId", "c1");
  e.push("statement", statement);
  e.push("outcome", outcome);
  e.push("txId", tx == "null" ? Json() : Json(tx));
  e.push("elapsedMs", 3);
  Json args = Json::object();
  args.push("entry", std::move(e));
  return write_json(args);
}

std::vector<std::string> statements(const std::string& page) {
  std::vector<std::string> out;
  auto p = parse_json(page);
  if (!p || !p->find("rows")) return out;
  for (const auto& r : p->find("rows")->as_array()) out.push_back(r.find("statement")->as_string());
  return out;
}

std::string search(const std::string& needle) {
  Json f = Json::object();
  f.push("needle", needle);
  f.push("limit", 50);
  f.push("offset", 0);
  Json args = Json::object();
  args.push("filter", std::move(f));
  return write_json(args);
}

TEST_F(HistoryCommands, PendingRowsOfATransactionSettleOnce) {
  for (int i = 0; i < 3; ++i)
    ok("remember_statement", entry("update t set a = " + std::to_string(i), "pending", "tx1"));
  ok("remember_statement", entry("update t set a = 'x'", "failed", "tx1"));
  ok("remember_statement", entry("select 1", "executed"));
  EXPECT_EQ(ok("settle_transaction", R"({"txId":"tx1","outcome":"executed"})"), "3");
  EXPECT_EQ(ok("settle_transaction", R"({"txId":"tx1","outcome":"executed"})"), "0");
  EXPECT_EQ(ok("settle_transaction", R"({"txId":"nobody","outcome":"rolledBack"})"), "0");
  auto failed = ok("history_page", R"({"filter":{"outcome":"failed","limit":10,"offset":0}})");
  EXPECT_EQ(statements(failed), std::vector<std::string>{"update t set a = 'x'"});
  EXPECT_EQ(call("settle_transaction", R"({"txId":"tx1","outcome":"committed"})").kind, Answer::Kind::Refusal);
}

TEST_F(HistoryCommands, RememberingAnswersAnIdOrNull) {
  auto id = ok("remember_statement", entry("select 1", "executed"));
  EXPECT_EQ(parse_json(id)->as_string().size(), 36u);
  // A connection that keeps no history answers null and writes nothing.
  auto saved = parse_json(
      ok("save_connection",
         R"({"draft":{"name":"quiet","kind":"postgres","host":"h","port":1,"database":"d","username":"u",)"
         R"("production":false,"colour":"","access":"readWrite","shareOneConnection":false,"projectId":"default",)"
         R"("noHistory":true},"secrets":{}})"));
  std::string quiet = entry("select 2", "executed");
  quiet.replace(quiet.find("\"c1\""), 4, "\"" + saved->find("id")->as_string() + "\"");
  EXPECT_EQ(ok("remember_statement", quiet), "null");
  EXPECT_EQ(call("remember_statement",
                 R"({"entry":{"projectId":"p","connectionId":"c","statement":"s","outcome":"executed"}})")
                .kind,
            Answer::Kind::Refusal);  // no elapsedMs
}

TEST_F(HistoryCommands, RowsOfOneMillisecondComeNewestWrittenFirst) {
  {
    auto db = store::sql::Db::open(store->database_path().string());
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->exec("INSERT INTO history (id, started_at, project_id, connection_id, statement, outcome, "
                 "elapsed_ms) VALUES ('a', 1000, 'default', 'c', 'first', 'executed', 1), "
                 "('b', 1000, 'default', 'c', 'second', 'executed', 1), "
                 "('c', 999, 'default', 'c', 'older', 'executed', 1)"));
  }
  auto page = ok("history_page", R"({"filter":{"limit":2,"offset":0}})");
  EXPECT_EQ(statements(page), (std::vector<std::string>{"second", "first"}));
  EXPECT_EQ(parse_json(page)->find("more")->as_bool(), true);
  EXPECT_EQ(parse_json(ok("history_page", R"({"filter":{"limit":2,"offset":1}})"))->find("more")->as_bool(), false);
}

TEST_F(HistoryCommands, NeedlesPickPatternOrIndexByTheirLength) {
  for (const char* s :
       {"select * from пользователи", "select 100 % 7", "select 'a_b'", "select 'ab'", "select \"x\" = 1"})
    ok("remember_statement", entry(s, "executed"));
  struct Case {
    std::string needle;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases = {
      {"ПОЛ", {"select * from пользователи"}},
      {"%", {"select 100 % 7"}},
      {"_", {"select 'a_b'"}},
      {"ab", {"select 'ab'"}},
      {"\"x\" =", {"select \"x\" = 1"}},
      {"* from", {"select * from пользователи"}},
      {"", {"select \"x\" = 1", "select 'ab'", "select 'a_b'", "select 100 % 7", "select * from пользователи"}},
  };
  for (const auto& c : cases) EXPECT_EQ(statements(ok("history_page", search(c.needle))), c.found) << c.needle;
}

TEST_F(HistoryCommands, ClearingOneProjectKeepsTheOthersFindable) {
  ok("remember_statement", entry("select 'alpha'", "executed", "null", "p1"));
  ok("remember_statement", entry("select 'alpha beta'", "executed", "null", "p2"));
  EXPECT_EQ(ok("clear_history", R"({"projectId":"p1"})"), "1");
  EXPECT_EQ(statements(ok("history_page", search("alpha"))), std::vector<std::string>{"select 'alpha beta'"});
  EXPECT_EQ(ok("clear_history", R"({"projectId":"nothing"})"), "0");
  EXPECT_EQ(ok("clear_history", "{}"), "1");
  EXPECT_TRUE(statements(ok("history_page", search("alpha"))).empty());
  EXPECT_EQ(ok("clear_history", R"({"projectId":null})"), "0");
}

TEST_F(HistoryCommands, ClearingWhileAnotherReaderHoldsTheLog) {
  ok("remember_statement", entry("select 'secret words'", "executed"));
  auto reader = store::sql::Db::open(store->database_path().string());
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->exec("BEGIN"));
  {
    auto st = reader->prepare("SELECT count(*) FROM history");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->step());
  }
  EXPECT_EQ(error("clear_history", "{}"),
            app_error("Internal",
                      "the write-ahead log is held open by something else, so the deleted history is still on disk"));
  ASSERT_TRUE(reader->exec("COMMIT"));
  EXPECT_TRUE(statements(ok("history_page", search("secret"))).empty());
  EXPECT_EQ(ok("clear_history", "{}"), "0");
}

}  // namespace
