// The program against the loopback ClickHouse peer, driven through qv-call
// as a window drives it: a saved connection opened with a user and no
// password, rows streamed with their types, the tree, search and plans, a
// failure after rows, a cancelled endless statement killed once on the
// server, and a wrong password.
#include "program_fixture.h"
#include "qv/testing/clickhouse_peer.h"

using namespace qv;
using namespace qv::lifecycle::testing;
using namespace std::chrono_literals;

namespace {

qv::testing::ClickhousePeer* ch_peer() {
  static std::unique_ptr<qv::testing::ClickhousePeer> peer = qv::testing::ClickhousePeer::start(QV_SOURCE_DIR);
  return peer.get();
}

class ProgramOnClickhouse : public ProgramTest {
 protected:
  void SetUp() override {
    if (!ch_peer()) GTEST_SKIP() << qv::testing::kChdbMissing;
    ASSERT_NO_FATAL_FAILURE(start_program(R"({"fetchRowLimit":4000000000})"));
    unlock_secrets();
  }

  // Saves a connection and answers open_session's last line.
  std::pair<int, std::string> open(Json password) {
    std::string id = save_connection(connection_draft({{"name", "Warehouse"},
                                                       {"kind", "clickhouse"},
                                                       {"port", Json(ch_peer()->port())},
                                                       {"database", "default"},
                                                       {"username", "default"}}),
                                     std::move(password));
    if (id.empty()) return {1, ""};
    return open_saved(id);
  }
  std::string open_session() {
    auto [os, ol] = open(Json());
    Json info = answer_data(os, ol);
    return info.find("id") ? info.find("id")->as_string() : std::string();
  }
  static const Json* node_named(const Json& list, const std::string& name) {
    if (!list.is_array()) return nullptr;
    for (const auto& n : list.as_array())
      if (n.find("name") && n.find("name")->as_string() == name) return &n;
    return nullptr;
  }
};

TEST_F(ProgramOnClickhouse, RowsTreeSearchAndPlansReachTheWindow) {
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());

  auto [status, lines] = execute(session, "select number, toString(number) from numbers(1200)");
  ASSERT_EQ(status, 0) << (lines.empty() ? "" : lines.back());
  auto chunks = chunks_of(lines);
  ASSERT_FALSE(chunks.empty());
  const Json& cols = *chunks[0].find("columns");
  ASSERT_EQ(cols.as_array().size(), 2u);
  EXPECT_EQ(cols.as_array()[0].find("typeName")->as_string(), "UInt64");
  EXPECT_EQ(cols.as_array()[0].find("class")->as_string(), "number");
  EXPECT_EQ(cols.as_array()[1].find("typeName")->as_string(), "String");
  EXPECT_EQ(cols.as_array()[1].find("class")->as_string(), "text");
  std::size_t rows = 0;
  for (const auto& c : chunks) rows += c.find("rows")->as_array().size();
  EXPECT_EQ(rows, 1200u);
  EXPECT_EQ(write_json(chunks.back().find("rows")->as_array().back()), R"(["1199","1199"])");
  EXPECT_EQ(answer_data(status, lines.back()).find("rows")->as_uint(), 1200u);

  auto [qs, ql] = execute(session, "select 'a ? b' as q");
  ASSERT_EQ(qs, 0);
  EXPECT_EQ(write_json(chunks_of(ql).at(0).find("rows")->as_array().at(0)), R"(["a ? b"])");

  for (const char* ddl :
       {"create database if not exists prog",
        "create table if not exists prog.t (id UInt64, "
        "s LowCardinality(Nullable(String)), m UInt64 MATERIALIZED id * 2) engine = MergeTree order by id",
        "create view if not exists prog.v as select id from prog.t",
        "create table if not exists prog.a_b (x Int8) engine = Memory",
        "create table if not exists prog.axb (x Int8) engine = Memory"})
    ASSERT_EQ(execute(session, ddl).first, 0) << ddl;

  auto [rs, rl] = call_in("tree_children", session, R"("path":[])");
  Json dbs = answer_data(rs, rl);
  ASSERT_TRUE(node_named(dbs, "system"));
  EXPECT_EQ(write_json(*node_named(dbs, "default")->find("badges")), R"(["defaultSchema"])");
  EXPECT_EQ(write_json(*node_named(dbs, "system")->find("badges")), "[]");
  auto [ts, tl] = call_in("tree_children", session, R"("path":["prog"])");
  Json rels = answer_data(ts, tl);
  ASSERT_TRUE(node_named(rels, "t") && node_named(rels, "v"));
  EXPECT_EQ(node_named(rels, "t")->find("detail")->as_string(), "MergeTree");
  EXPECT_EQ(node_named(rels, "v")->find("detail")->as_string(), "View");
  EXPECT_EQ(node_named(rels, "v")->find("kind")->as_string(), "view");
  auto [cs, cl] = call_in("tree_children", session, R"("path":["prog","t"])");
  Json cols_t = answer_data(cs, cl);
  EXPECT_EQ(write_json(*node_named(cols_t, "id")->find("badges")), R"(["notNull","primaryKey"])");
  EXPECT_EQ(write_json(*node_named(cols_t, "s")->find("badges")), R"(["notNull"])");
  EXPECT_EQ(write_json(*node_named(cols_t, "m")->find("badges")), R"(["notNull","generated"])");

  auto [ss, sl] = call_in("search_catalog", session, R"("needle":"A_B","limit":100)");
  Json hits = answer_data(ss, sl);
  EXPECT_TRUE(node_named(hits, "a_b"));
  EXPECT_FALSE(node_named(hits, "axb"));

  auto [ps, pl] =
      call_in("explain_query", session, R"("sql":"select number from numbers(10) where number > 2","analyse":false)");
  Json plan = answer_data(ps, pl);
  ASSERT_TRUE(plan.find("root"));
  EXPECT_FALSE(plan.find("root")->find("children")->as_array().empty());
  EXPECT_FALSE(plan.find("executed")->as_bool());
  auto [as, al] = call_in("explain_query", session, R"("sql":"select 1","analyse":true)");
  EXPECT_NE(as, 0);
  EXPECT_TRUE(contains(al, "does not answer an analysed query plan")) << al;
}

TEST_F(ProgramOnClickhouse, AFailureAfterRowsIsAQueryErrorNamingIt) {
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  auto [status, lines] = execute(session, "select throwIf(number = 100000) from numbers(200000)");
  EXPECT_NE(status, 0);
  ASSERT_FALSE(lines.empty());
  Json e = answer_error(lines.back());
  ASSERT_TRUE(e.find("kind"));
  EXPECT_EQ(e.find("kind")->as_string(), "Query");
  EXPECT_TRUE(contains(lines.back(), "Code: 395")) << lines.back();
}

TEST_F(ProgramOnClickhouse, ACancelledEndlessStatementIsKilledOnceOnTheServer) {
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  const std::string request = begin(session);
  Proc run({QV_CALL, "execute_query", execute_args(session, request, "select number from system.numbers")}, home.env());
  // The statement is running once its first chunk has reached the window.
  ASSERT_FALSE(run.line().empty());
  EXPECT_EQ(cancel_and_finish(run, request), "Cancelled");
  // The kill may still be on its way when the answer arrives: the program
  // says when the stopped statement is done with its connection.
  auto [ws, wl] = home.call("wait_stopped_statement", R"({"sessionId":")" + session + "\"}");
  answer_data(ws, wl);
  const std::string kill = "KILL quorvantel-" + request + "\n";
  const std::string log = ch_peer()->log();
  std::size_t kills = 0;
  for (auto at = log.find(kill); at != std::string::npos; at = log.find(kill, at + 1)) ++kills;
  EXPECT_EQ(kills, 1u) << log;
}

TEST_F(ProgramOnClickhouse, AWrongPasswordAsksForOne) {
  auto [status, line] = open("not the password");
  EXPECT_NE(status, 0);
  EXPECT_EQ(answer_error(line).find("kind")->as_string(), "PasswordNeeded") << line;
}

// Rows wider once written than a window's socket holds (four cells of
// 64 KiB of control bytes, each \u0001 in JSON) reach the window whole, in
// chunks far below what its socket holds, and a call made on the same
// socket meanwhile is answered.
TEST_F(ProgramOnClickhouse, RowsWiderThanTheSocketComeInSeveralChunksAndTheSocketGoesOn) {
  lift_read_limits();
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  auto window = WindowSocket::open(home);
  ASSERT_TRUE(window);
  expect_wide_rows_whole(*window, session,
                         "select repeat(char(1), 65536) as c0, repeat(char(1), 65536) as c1, "
                         "repeat(char(1), 65536) as c2, repeat(char(1), 65536) as c3 from numbers(200)",
                         200, 4, std::string(65536, '\x01'));
  EXPECT_TRUE(window->call("app_info", "{}").is_object());
  EXPECT_FALSE(contains(home.log_text(), "stopped reading"));
}

}  // namespace
