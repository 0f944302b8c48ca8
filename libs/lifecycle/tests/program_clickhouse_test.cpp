// The program against the loopback ClickHouse peer, driven through qv-call
// as a window drives it: a saved connection opened with a user and no
// password, rows streamed with their types, the tree, search and plans, a
// failure after rows, a cancelled endless statement killed once on the
// server, and a wrong password.
#include "program_support.h"
#include "qv/testing/clickhouse_peer.h"

using namespace qv;
using namespace qv::lifecycle::testing;
using namespace std::chrono_literals;

namespace {

qv::testing::ClickhousePeer* ch_peer() {
  static std::unique_ptr<qv::testing::ClickhousePeer> peer = qv::testing::ClickhousePeer::start(QV_SOURCE_DIR);
  return peer.get();
}

Json ch_data_of(int status, const std::string& line) {
  auto parsed = parse_json(line);
  const Json* data = parsed.ok() ? parsed->find("data") : nullptr;
  if (status != 0 || !data) {
    ADD_FAILURE() << "qv-call answered " << status << ": " << line;
    return Json();
  }
  return *data;
}

// The error of a failed answer.
Json ch_error_of(const std::string& line) {
  auto parsed = parse_json(line);
  const Json* e = parsed.ok() ? parsed->find("error") : nullptr;
  return e ? *e : Json();
}

class ProgramOnClickhouse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ch_peer()) GTEST_SKIP() << qv::testing::kChdbMissing;
    fs::create_directories(home.dir.path / "config" / "quorvantel");
    std::ofstream(home.dir.path / "config" / "quorvantel" / "settings.json") << R"({"fetchRowLimit":4000000000})";
    program.emplace(std::vector<std::string>{QV_PROGRAM, "--headless"}, home.env());
    ASSERT_FALSE(program->line().empty()) << program->stderr_text();
    auto [us, ul] = home.call("unlock_secrets",
                              R"({"master":"a master password for the test","again":"a master password for the test"})");
    ch_data_of(us, ul);
  }
  void TearDown() override {
    if (!program) return;
    home.call("frame_action", R"({"action":"close"})");
    EXPECT_EQ(program->wait(), 0) << program->stderr_text();
  }

  // Saves a connection and answers open_session's last line.
  std::pair<int, std::string> open(const std::string& password_json) {
    auto [ss, sl] = home.call(
        "save_connection",
        R"({"draft":{"id":null,"name":"Warehouse","kind":"clickhouse","host":"127.0.0.1","port":)" +
            std::to_string(ch_peer()->port()) +
            R"(,"database":"default","username":"default","production":false,"access":"readWrite","colour":"",)"
            R"("shareOneConnection":false,"projectId":"default","noHistory":false,"tunnel":null,"hostKey":null,)"
            R"("tls":{"mode":"off"}},"secrets":{"password":)" + password_json +
            R"(,"keyPassphrase":null,"tunnelPassword":null}})");
    Json saved = ch_data_of(ss, sl);
    const Json* id = saved.find("id");
    if (!id) return {1, ""};
    return home.call("open_session", R"({"connectionId":")" + id->as_string() + R"(","given":null})");
  }
  std::string open_session() {
    auto [os, ol] = open("null");
    Json info = ch_data_of(os, ol);
    return info.find("id") ? info.find("id")->as_string() : std::string();
  }
  std::string begin(const std::string& session) {
    auto [bs, bl] = home.call("begin_query", R"({"sessionId":")" + session + "\"}");
    Json request = ch_data_of(bs, bl);
    return request.is_string() ? request.as_string() : std::string();
  }
  std::string execute_args(const std::string& session, const std::string& request, const std::string& sql) {
    Json args = Json::object();
    args.push("sessionId", session);
    args.push("requestId", request);
    args.push("sql", sql);
    args.push("wanted", parse_json(R"({"offset":0,"filter":null,"sort":null})").value());
    args.push("onChunk", "channel");
    return write_json(args);
  }
  std::pair<int, std::vector<std::string>> execute(const std::string& session, const std::string& sql) {
    return home.call_lines("execute_query", execute_args(session, begin(session), sql));
  }
  std::pair<int, std::string> call_in(const std::string& command, const std::string& session, const std::string& rest) {
    return home.call(command, R"({"sessionId":")" + session + "\"," + rest + "}");
  }
  static std::vector<Json> chunks_of(const std::vector<std::string>& lines) {
    std::vector<Json> out;
    for (const auto& l : lines) {
      auto parsed = parse_json(l);
      if (!parsed.ok()) continue;
      if (const Json* msg = parsed->find("message"))
        if (const Json* d = msg->find("data")) out.push_back(*d);
    }
    return out;
  }
  static const Json* node_named(const Json& list, const std::string& name) {
    if (!list.is_array()) return nullptr;
    for (const auto& n : list.as_array())
      if (n.find("name") && n.find("name")->as_string() == name) return &n;
    return nullptr;
  }

  Home home;
  std::optional<Proc> program;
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
  EXPECT_EQ(ch_data_of(status, lines.back()).find("rows")->as_uint(), 1200u);

  auto [qs, ql] = execute(session, "select 'a ? b' as q");
  ASSERT_EQ(qs, 0);
  EXPECT_EQ(write_json(chunks_of(ql).at(0).find("rows")->as_array().at(0)), R"(["a ? b"])");

  for (const char* ddl :
       {"create database if not exists prog", "create table if not exists prog.t (id UInt64, "
        "s LowCardinality(Nullable(String)), m UInt64 MATERIALIZED id * 2) engine = MergeTree order by id",
        "create view if not exists prog.v as select id from prog.t", "create table if not exists prog.a_b (x Int8) engine = Memory",
        "create table if not exists prog.axb (x Int8) engine = Memory"})
    ASSERT_EQ(execute(session, ddl).first, 0) << ddl;

  auto [rs, rl] = call_in("tree_children", session, R"("path":[])");
  Json dbs = ch_data_of(rs, rl);
  ASSERT_TRUE(node_named(dbs, "system"));
  EXPECT_EQ(write_json(*node_named(dbs, "default")->find("badges")), R"(["defaultSchema"])");
  EXPECT_EQ(write_json(*node_named(dbs, "system")->find("badges")), "[]");
  auto [ts, tl] = call_in("tree_children", session, R"("path":["prog"])");
  Json rels = ch_data_of(ts, tl);
  ASSERT_TRUE(node_named(rels, "t") && node_named(rels, "v"));
  EXPECT_EQ(node_named(rels, "t")->find("detail")->as_string(), "MergeTree");
  EXPECT_EQ(node_named(rels, "v")->find("detail")->as_string(), "View");
  EXPECT_EQ(node_named(rels, "v")->find("kind")->as_string(), "view");
  auto [cs, cl] = call_in("tree_children", session, R"("path":["prog","t"])");
  Json cols_t = ch_data_of(cs, cl);
  EXPECT_EQ(write_json(*node_named(cols_t, "id")->find("badges")), R"(["notNull","primaryKey"])");
  EXPECT_EQ(write_json(*node_named(cols_t, "s")->find("badges")), R"(["notNull"])");
  EXPECT_EQ(write_json(*node_named(cols_t, "m")->find("badges")), R"(["notNull","generated"])");

  auto [ss, sl] = call_in("search_catalog", session, R"("needle":"A_B","limit":100)");
  Json hits = ch_data_of(ss, sl);
  EXPECT_TRUE(node_named(hits, "a_b"));
  EXPECT_FALSE(node_named(hits, "axb"));

  auto [ps, pl] = call_in("explain_query", session, R"("sql":"select number from numbers(10) where number > 2","analyse":false)");
  Json plan = ch_data_of(ps, pl);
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
  Json e = ch_error_of(lines.back());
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
  auto [cs, cl] = home.call("cancel_query", R"({"requestId":")" + request + "\"}");
  ch_data_of(cs, cl);
  auto [status, lines] = Proc::rest(run);
  EXPECT_NE(status, 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(ch_error_of(lines.back()).find("kind")->as_string(), "Cancelled") << lines.back();
  const std::string kill = "KILL quorvantel-" + request + "\n";
  const std::string log = ch_peer()->log();
  std::size_t kills = 0;
  for (auto at = log.find(kill); at != std::string::npos; at = log.find(kill, at + 1)) ++kills;
  EXPECT_EQ(kills, 1u) << log;
}

TEST_F(ProgramOnClickhouse, AWrongPasswordAsksForOne) {
  auto [status, line] = open(R"("not the password")");
  EXPECT_NE(status, 0);
  EXPECT_EQ(ch_error_of(line).find("kind")->as_string(), "PasswordNeeded") << line;
}

}  // namespace
