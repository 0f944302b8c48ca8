// The program against a MariaDB server, driven through qv-call as a window
// drives it: a connection without a stored password asks for one, rows come
// in chunks of 500, the tree and the search answer, grid edits report what
// the server holds, and the sessions panel knows the window's own
// connections.
#include "mariadb_server.h"
#include "program_fixture.h"

using namespace qv;
using namespace qv::lifecycle::testing;
using namespace std::chrono_literals;

namespace {

const auto* g_mariadb_env = ::testing::AddGlobalTestEnvironment(new mytest::ServerEnv);

class ProgramOnMariadb : public ProgramTest {
 protected:
  void SetUp() override {
    if (!mytest::ready()) GTEST_SKIP() << mytest::kMissing;
    ASSERT_NO_FATAL_FAILURE(start_program());
  }

  std::string connection_id() {
    unlock_secrets();
    return save_connection(connection_draft({{"name", "Maria"},
                                             {"kind", "mysql"},
                                             {"port", Json(std::stoi(mytest::fact("MYT_PORT")))},
                                             {"database", mytest::fact("MYT_DATABASE")},
                                             {"username", mytest::fact("MYT_USER")}}),
                           Json());
  }
  Json open_given(const std::string& id) {
    auto [os, ol] = open_saved(id, R"({"password":")" + mytest::fact("MYT_PASSWORD") + R"(","remember":false})");
    return answer_data(os, ol);
  }
  Json call_data(const std::string& command, const std::string& json) {
    auto [s, l] = home.call(command, json);
    return answer_data(s, l);
  }
};

TEST_F(ProgramOnMariadb, OpensStreamsAndBrowses) {
  const std::string id = connection_id();
  ASSERT_FALSE(id.empty());
  auto [ns, nl] = home.call("open_session", R"({"connectionId":")" + id + R"(","given":null})");
  EXPECT_NE(ns, 0);
  EXPECT_TRUE(contains(nl, "\"kind\":\"PasswordNeeded\"")) << nl;
  Json info = open_given(id);
  ASSERT_TRUE(info.find("id"));
  const std::string session = info.find("id")->as_string();
  EXPECT_EQ(info.find("variant")->as_string(), "mariaDb");
  const std::string release = info.find("release")->as_string();
  EXPECT_EQ(release.find_first_not_of("0123456789."), std::string::npos) << release;

  auto [rs, rl] = execute(session,
                          "with recursive n(i) as (select 1 union all select i + 1 from n where i < 501) "
                          "select i from n");
  ASSERT_EQ(rs, 0);
  auto chunks = chunks_of(rl);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].find("seq")->as_uint(), 0u);
  EXPECT_EQ(chunks[0].find("rows")->as_array().size(), 500u);
  EXPECT_EQ(chunks[1].find("seq")->as_uint(), 1u);
  EXPECT_EQ(chunks[1].find("rows")->as_array().size(), 1u);

  auto [hs, hl] = execute(session, "select x'414243'");
  ASSERT_EQ(hs, 0);
  auto hex = chunks_of(hl);
  ASSERT_EQ(hex.size(), 1u);
  const Json& column = hex[0].find("columns")->as_array().at(0);
  EXPECT_EQ(column.find("typeName")->as_string(), "varbinary");
  EXPECT_EQ(column.find("class")->as_string(), "binary");
  EXPECT_EQ(hex[0].find("rows")->as_array().at(0).as_array().at(0).as_string(), "414243");

  ASSERT_EQ(execute(session,
                    "create table prog_t (id int auto_increment primary key, a varchar(9), "
                    "n int not null default 7)")
                .first,
            0);
  ASSERT_EQ(execute(session, "create table prog_axb (x int)").first, 0);
  ASSERT_EQ(execute(session, "create table prog_a_b (x int)").first, 0);
  auto [us, ul] = execute(session, "insert into prog_t (a) values ('x'), ('y')");
  ASSERT_EQ(us, 0);
  EXPECT_TRUE(contains(ul.back(), "\"affected\":\"2\"")) << ul.back();

  Json roots = call_data("tree_children", R"({"sessionId":")" + session + R"(","path":[]})");
  bool marked = false;
  for (const auto& n : roots.as_array())
    if (n.find("name")->as_string() == mytest::fact("MYT_DATABASE"))
      marked = write_json(*n.find("badges")) == R"(["defaultSchema"])";
  EXPECT_TRUE(marked) << write_json(roots);
  Json folders = call_data("tree_children",
                           R"({"sessionId":")" + session + R"(","path":[")" + mytest::fact("MYT_DATABASE") + R"("]})");
  ASSERT_EQ(folders.as_array().size(), 4u);
  EXPECT_EQ(folders.as_array().back().find("name")->as_string(), "");
  EXPECT_EQ(folders.as_array().back().find("kind")->as_string(), "sequences");
  Json cols = call_data("tree_children", R"({"sessionId":")" + session + R"(","path":[")" +
                                             mytest::fact("MYT_DATABASE") + R"(","tables","prog_t","columns"]})");
  EXPECT_EQ(write_json(*cols.as_array().at(0).find("badges")), R"(["primaryKey","notNull","identity"])");
  Json hits = call_data("search_catalog", R"({"sessionId":")" + session + R"(","needle":"prog_a_b","limit":10})");
  ASSERT_EQ(hits.as_array().size(), 1u);
  EXPECT_EQ(hits.as_array().at(0).find("name")->as_string(), "prog_a_b");
}

TEST_F(ProgramOnMariadb, EditsAndSessions) {
  const std::string id = connection_id();
  ASSERT_FALSE(id.empty());
  Json info = open_given(id);
  ASSERT_TRUE(info.find("id"));
  const std::string session = info.find("id")->as_string();
  ASSERT_EQ(execute(session,
                    "create table prog_e (id int auto_increment primary key, a varchar(9), "
                    "n int not null default 7)")
                .first,
            0);
  ASSERT_EQ(execute(session, "insert into prog_e (a) values ('x')").first, 0);
  // Another client changes the value the edit compares.
  ASSERT_EQ(mytest::as_root("update " + mytest::fact("MYT_DATABASE") + ".prog_e set a = 'other' where id = 1"), 0);
  Json report = call_data(
      "apply_edits",
      R"({"sessionId":")" + session +
          R"(","sql":"select id, a, n from prog_e","set":{"rows":[)"
          R"({"row":0,"action":"update","key":["1"],"cells":[{"column":1,"value":"mine","old":"x","compare":true,"expression":false}]},)"
          R"({"row":1,"action":"insert","key":[],"cells":[{"column":1,"value":"z","old":null,"compare":false,"expression":false}]}]}})");
  ASSERT_EQ(report.find("failed")->as_array().size(), 1u);
  EXPECT_EQ(report.find("failed")->as_array().at(0).find("kind")->as_string(), "rowChanged");
  ASSERT_EQ(report.find("applied")->as_array().size(), 1u);
  EXPECT_EQ(write_json(*report.find("applied")->as_array().at(0).find("values")), R"(["2","z","7"])");
  auto [cs, cl] = execute(session, "select a from prog_e where id = 1");
  ASSERT_EQ(cs, 0);
  EXPECT_EQ(chunks_of(cl).at(0).find("rows")->as_array().at(0).as_array().at(0).as_string(), "other");

  Json sessions = call_data("read_sessions", R"({"sessionId":")" + session + "\"}");
  std::vector<std::string> mine;
  for (const auto& s : sessions.as_array())
    if (s.find("mine")->as_bool()) mine.push_back(s.find("id")->as_string());
  ASSERT_EQ(mine.size(), 2u) << write_json(sessions);
  auto [es, el] = home.call("end_server_session", R"({"sessionId":")" + session + R"(","address":")" + mine[0] + "\"}");
  EXPECT_NE(es, 0);
  EXPECT_TRUE(contains(el, "this is one of this window's own connections")) << el;
}

}  // namespace
