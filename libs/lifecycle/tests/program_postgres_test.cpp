// The program against a PostgreSQL 15 cluster, driven through qv-call as a
// window drives it: a saved connection opened, rows streamed in acknowledged
// chunks, running statements cancelled.
#include "pg_cluster.h"
#include "program_support.h"

using namespace qv;
using namespace qv::lifecycle::testing;
using namespace std::chrono_literals;

namespace {

const auto* g_pg_env = ::testing::AddGlobalTestEnvironment(new pgtest::ClusterEnv("qv-lifecycle-pg"));

// The data of an ok answer line of qv-call (null, with a failure, otherwise).
Json ok_data(const std::pair<int, std::string>& called) {
  auto parsed = parse_json(called.second);
  const Json* data = parsed.ok() ? parsed->find("data") : nullptr;
  if (called.first != 0 || !data) {
    ADD_FAILURE() << "qv-call answered " << called.first << ": " << called.second;
    return Json();
  }
  return *data;
}

// The error kind of an error answer line ("" when the line is no error).
std::string error_kind(const std::string& line) {
  auto parsed = parse_json(line);
  const Json* e = parsed.ok() ? parsed->find("error") : nullptr;
  const Json* kind = e ? e->find("kind") : nullptr;
  return kind && kind->is_string() ? kind->as_string() : std::string();
}

std::string text_of(const Json& j, const char* key) {
  const Json* v = j.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

class ProgramOnPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pgtest::ready()) GTEST_SKIP() << pgtest::kMissing;
    // One read brings back more than the default page of 500 rows.
    fs::create_directories(home.dir.path / "config" / "quorvantel");
    std::ofstream(home.dir.path / "config" / "quorvantel" / "settings.json") << R"({"fetchRowLimit":10000})";
    program.emplace(std::vector<std::string>{QV_PROGRAM, "--headless"}, home.env());
    ASSERT_FALSE(program->line().empty()) << program->stderr_text();
  }
  void TearDown() override {
    if (!program) return;
    home.call("frame_action", R"({"action":"close"})");
    EXPECT_EQ(program->wait(), 0) << program->stderr_text();
  }

  // Saves the cluster's connection with its password in the vault (a file
  // vault: without a session bus there is no platform store) and opens a
  // session on it as a window does, with no password typed.
  std::string open_session() {
    auto f = [](const char* key) { return pgtest::fact(key); };
    ok_data(home.call("unlock_secrets",
                      R"({"master":"a master password for the test","again":"a master password for the test"})"));
    Json saved = ok_data(home.call(
        "save_connection",
        R"({"draft":{"id":null,"name":"Shop","kind":"postgres","host":")" + f("PGT_HOST") + R"(","port":)" +
            f("PGT_PORT") + R"(,"database":")" + f("PGT_DATABASE") + R"(","username":")" + f("PGT_USER") +
            R"(","production":false,"access":"readWrite","colour":"","shareOneConnection":false,)"
            R"("projectId":"default","noHistory":false,"tunnel":null,"hostKey":null,"tls":{"mode":"off"}},)"
            R"("secrets":{"password":")" + f("PGT_PASSWORD") + R"(","keyPassphrase":null,"tunnelPassword":null}})"));
    Json info =
        ok_data(home.call("open_session", R"({"connectionId":")" + text_of(saved, "id") + R"(","given":null})"));
    return text_of(info, "id");
  }
  std::string begin(const std::string& session) {
    Json r = ok_data(home.call("begin_query", R"({"sessionId":")" + session + "\"}"));
    return r.is_string() ? r.as_string() : std::string();
  }
  static std::string statement(const std::string& session, const std::string& request, const std::string& sql) {
    Json args = Json::object();
    args.push("sessionId", session);
    args.push("requestId", request);
    args.push("sql", sql);
    args.push("wanted", parse_json(R"({"offset":0,"filter":null,"sort":null})").value());
    args.push("onChunk", "channel");
    return write_json(args);
  }
  // execute_query on its own begun request: qv-call's exit status and lines.
  std::pair<int, std::vector<std::string>> execute(const std::string& session, const std::string& sql) {
    return home.call_lines("execute_query", statement(session, begin(session), sql));
  }
  // Runs pg_sleep(30), cancels it once the server is inside the sleep, and
  // answers the statement's answer line.
  std::string cancelled_sleep(const std::string& session) {
    const std::string request = begin(session);
    Proc sleep({QV_CALL, "execute_query", statement(session, request, "select pg_sleep(30)")}, home.env());
    EXPECT_TRUE(pgtest::sleep_seen());
    EXPECT_EQ(home.call("cancel_query", R"({"requestId":")" + request + "\"}").first, 0);
    auto [status, lines] = Proc::rest(sleep);
    EXPECT_EQ(status, 1);
    return lines.empty() ? std::string() : lines.back();
  }

  Home home;
  std::optional<Proc> program;
};

TEST_F(ProgramOnPostgres, RowsStreamInAcknowledgedChunksThroughTheBridge) {
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  auto [status, lines] = execute(session, "select g, 'row ' || g as label from generate_series(1, 1001) g");
  ASSERT_EQ(status, 0);
  // Three chunk messages, the end marker, then the answer, which comes only
  // once qv-call has acknowledged the last chunk.
  ASSERT_EQ(lines.size(), 5u);
  const std::vector<std::pair<std::uint64_t, std::size_t>> shapes = {{0, 500}, {1, 500}, {2, 1}};
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    auto m = parse_json(lines[i]);
    ASSERT_TRUE(m.ok()) << lines[i];
    const Json* data = m->find("message") ? m->find("message")->find("data") : nullptr;
    ASSERT_TRUE(data && data->find("seq") && data->find("rows")) << lines[i];
    EXPECT_EQ(data->find("seq")->as_uint(), shapes[i].first);
    EXPECT_EQ(data->find("rows")->as_array().size(), shapes[i].second);
  }
  EXPECT_TRUE(contains(lines[3], "\"end\":true")) << lines[3];
  Json outcome = ok_data({status, lines[4]});
  ASSERT_TRUE(outcome.find("rows")) << lines[4];
  EXPECT_EQ(outcome.find("rows")->as_uint(), 1001u);
}

TEST_F(ProgramOnPostgres, ACancelledSleepAnswersCancelledAndTheSessionGoesOn) {
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  // A sleep that ran its course would answer rows, not Cancelled.
  const std::string answer = cancelled_sleep(session);
  EXPECT_EQ(error_kind(answer), "Cancelled") << answer;
  auto [status, lines] = execute(session, "select 1");
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(ok_data({status, lines.back()}).find("rows")->as_uint(), 1u);

  // Inside a transaction the cancelled statement leaves it failed.
  ASSERT_EQ(execute(session, "begin").first, 0);
  const std::string in_tx = cancelled_sleep(session);
  EXPECT_EQ(error_kind(in_tx), "Cancelled") << in_tx;
  Json state = ok_data(home.call("tx_status", R"({"sessionId":")" + session + "\"}"));
  EXPECT_EQ(text_of(state, "state"), "failed") << write_json(state);
  // Rolled back, so that the close is not held by an open transaction.
  ok_data(home.call("run_transaction", R"({"sessionId":")" + session + R"(","command":"rollback"})"));
}

}  // namespace
