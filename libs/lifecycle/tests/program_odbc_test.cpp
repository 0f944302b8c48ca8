// The program against the test PostgreSQL cluster through unixODBC and
// Debian's PostgreSQL ODBC driver, driven through qv-call as a window
// drives it. The cluster is the one program_postgres_test.cpp's environment
// stops at the end of this test program.
#include "pg_cluster.h"
#include "program_support.h"

using namespace qv;
using namespace qv::lifecycle::testing;

namespace {

class ProgramOnOdbc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pgtest::ready()) GTEST_SKIP() << pgtest::kMissing;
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

  std::string open_session() {
    auto f = [](const char* key) { return pgtest::fact(key); };
    call_data(home.call("unlock_secrets",
                      R"({"master":"a master password for the test","again":"a master password for the test"})"));
    std::string database = "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + f("PGT_PORT") +
                           ";Database=" + f("PGT_DATABASE") + ";";
    Json draft = parse_json(R"({"id":null,"name":"Shop over ODBC","kind":"odbc","host":"","port":0,)"
                            R"("production":false,"access":"readWrite","colour":"","shareOneConnection":false,)"
                            R"("projectId":"default","noHistory":false,"tunnel":null,"hostKey":null,"tls":{"mode":"off"}})")
                     .value();
    draft.set("database", Json(database));
    draft.set("username", Json(f("PGT_USER")));
    Json args = Json::object();
    args.push("draft", std::move(draft));
    Json secrets = parse_json(R"({"keyPassphrase":null,"tunnelPassword":null})").value();
    secrets.set("password", Json(f("PGT_PASSWORD")));
    args.push("secrets", std::move(secrets));
    Json saved = call_data(home.call("save_connection", write_json(args)));
    Json info =
        call_data(home.call("open_session", R"({"connectionId":")" + text_at(saved, "id") + R"(","given":null})"));
    return text_at(info, "id");
  }
  std::pair<int, std::vector<std::string>> execute(const std::string& session, const std::string& sql) {
    Json begun = call_data(home.call("begin_query", R"({"sessionId":")" + session + "\"}"));
    Json args = Json::object();
    args.push("sessionId", session);
    args.push("requestId", begun.is_string() ? begun.as_string() : std::string());
    args.push("sql", sql);
    args.push("wanted", parse_json(R"({"offset":0,"filter":null,"sort":null})").value());
    args.push("onChunk", "channel");
    return home.call_lines("execute_query", write_json(args));
  }

  Home home;
  std::optional<Proc> program;
};

TEST_F(ProgramOnOdbc, RowsStreamInChunksOf500AndAnUpdateCountsItsRows) {
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  auto [status, lines] = execute(session, "select g from generate_series(1,1001) g");
  ASSERT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 5u);
  const std::vector<std::pair<std::uint64_t, std::size_t>> shapes = {{0, 500}, {1, 500}, {2, 1}};
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    auto m = parse_json(lines[i]);
    ASSERT_TRUE(m.ok()) << lines[i];
    const Json* data = m->find("message") ? m->find("message")->find("data") : nullptr;
    ASSERT_TRUE(data && data->find("seq") && data->find("rows")) << lines[i];
    EXPECT_EQ(data->find("seq")->as_uint(), shapes[i].first);
    EXPECT_EQ(data->find("rows")->as_array().size(), shapes[i].second);
    const Json* columns = data->find("columns");
    EXPECT_EQ(columns && !columns->is_null(), i == 0) << lines[i];
  }
  EXPECT_TRUE(contains(lines[0], R"("typeName":"Integer")")) << lines[0];
  EXPECT_TRUE(contains(lines[0], R"("class":"number")")) << lines[0];

  ASSERT_EQ(execute(session, "create temporary table t3 (n int)").first, 0);
  ASSERT_EQ(execute(session, "insert into t3 values (1), (2), (3)").first, 0);
  auto [us, ul] = execute(session, "update t3 set n = n + 1");
  ASSERT_EQ(us, 0);
  // No chunk: the end marker and the answer.
  ASSERT_EQ(ul.size(), 2u) << ul.front();
  Json outcome = call_data({us, ul.back()});
  EXPECT_EQ(text_at(outcome, "affected"), "3") << ul.back();
}

}  // namespace
