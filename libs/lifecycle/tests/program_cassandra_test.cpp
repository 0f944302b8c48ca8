// The program against the fake CQL peer, driven through qv-call as a window
// drives it: a saved Cassandra connection with a password and a raised row
// limit, rows streamed page by page, a result without rows, the tree,
// search and the sessions list with the window's own connections marked.
#include <map>
#include <regex>
#include <set>

#include "program_support.h"
#include "qv/cql/testing/fake_peer.h"

using namespace qv;
using namespace qv::lifecycle::testing;

namespace {

namespace cql_fake = qv::cql::testing;

Json cql_data_of(int status, const std::string& line) {
  auto parsed = parse_json(line);
  const Json* data = parsed.ok() ? parsed->find("data") : nullptr;
  if (status != 0 || !data) {
    ADD_FAILURE() << "qv-call answered " << status << ": " << line;
    return Json();
  }
  return *data;
}

class ProgramOnCassandra : public ::testing::Test {
 protected:
  void SetUp() override {
    cql_fake::Cluster cluster;
    cluster.keyspaces = {{"ks", {{"class", "org.apache.cassandra.locator.SimpleStrategy"}, {"replication_factor", "1"}}},
                         {"system", {}}};
    cluster.tables = {{"ks", "orders", ""}, {"ks", "Orders", ""}, {"system", "local", ""}};
    peer.set_cluster(cluster);
    cql_fake::ScriptedRows rows;
    rows.columns = {{"ks", "big", "id", cql_fake::native(cql::TypeKind::Int)}};
    rows.count = 1234;
    rows.row = [](std::size_t i) { return cql_fake::CellRow{cql_fake::enc_int(static_cast<std::int32_t>(i))}; };
    peer.script("SELECT id FROM big", rows);
    rows.count = 0;
    peer.script("SELECT id FROM big WHERE id = -1", rows);

    fs::create_directories(home.dir.path / "config" / "quorvantel");
    std::ofstream(home.dir.path / "config" / "quorvantel" / "settings.json") << R"({"fetchRowLimit":4000000000})";
    program.emplace(std::vector<std::string>{QV_PROGRAM, "--headless"}, home.env());
    ASSERT_FALSE(program->line().empty()) << program->stderr_text();
    auto [us, ul] = home.call("unlock_secrets",
                              R"({"master":"a master password for the test","again":"a master password for the test"})");
    cql_data_of(us, ul);
  }
  void TearDown() override {
    if (!program) return;
    home.call("frame_action", R"({"action":"close"})");
    EXPECT_EQ(program->wait(), 0) << program->stderr_text();
  }

  std::string open_session() {
    auto [ss, sl] = home.call(
        "save_connection",
        R"({"draft":{"id":null,"name":"Ring","kind":"cassandra","host":"127.0.0.1","port":)" +
            std::to_string(peer.port()) +
            R"(,"database":"ks","username":"alice","production":false,"access":"readWrite","colour":"",)"
            R"("shareOneConnection":false,"projectId":"default","noHistory":false,"tunnel":null,"hostKey":null,)"
            R"("tls":{"mode":"off"}},"secrets":{"password":"secret","keyPassphrase":null,"tunnelPassword":null}})");
    Json saved = cql_data_of(ss, sl);
    if (!saved.find("id")) return {};
    auto [os, ol] = home.call("open_session", R"({"connectionId":")" + saved.find("id")->as_string() + R"(","given":null})");
    Json info = cql_data_of(os, ol);
    return info.find("id") ? info.find("id")->as_string() : std::string();
  }
  std::pair<int, std::vector<std::string>> execute(const std::string& session, const std::string& sql) {
    auto [bs, bl] = home.call("begin_query", R"({"sessionId":")" + session + "\"}");
    Json request = cql_data_of(bs, bl);
    Json args = Json::object();
    args.push("sessionId", session);
    args.push("requestId", request.is_string() ? request.as_string() : std::string());
    args.push("sql", sql);
    args.push("wanted", parse_json(R"({"offset":0,"filter":null,"sort":null})").value());
    args.push("onChunk", "channel");
    return home.call_lines("execute_query", write_json(args));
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
  std::pair<int, std::string> call_in(const std::string& command, const std::string& session, const std::string& rest) {
    return home.call(command, R"({"sessionId":")" + session + "\"," + rest + "}");
  }

  cql_fake::FakePeer peer{{.credentials = std::make_pair(std::string("alice"), std::string("secret"))}};
  Home home;
  std::optional<Proc> program;
};

TEST_F(ProgramOnCassandra, RowsArriveInChunksOf500FromPagesOf500) {
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  auto [status, lines] = execute(session, "SELECT id FROM big");
  ASSERT_EQ(status, 0) << (lines.empty() ? "" : lines.back());
  auto chunks = chunks_of(lines);
  ASSERT_EQ(chunks.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(chunks[i].find("seq")->as_uint(), i);
    EXPECT_EQ(chunks[i].find("rows")->as_array().size(), i < 2 ? 500u : 234u);
    const Json* cols = chunks[i].find("columns");
    EXPECT_EQ(cols && !cols->is_null(), i == 0);
  }
  EXPECT_EQ(write_json(chunks[2].find("rows")->as_array().back()), R"(["1233"])");
  for (const auto& q : peer.queries())
    if (q.text == "SELECT id FROM big") EXPECT_EQ(q.page_size, 500);

  auto [es, el] = execute(session, "SELECT id FROM big WHERE id = -1");
  ASSERT_EQ(es, 0) << (el.empty() ? "" : el.back());
  EXPECT_TRUE(chunks_of(el).empty());

  std::set<std::string> apps;
  const std::regex client_id("quorvantel-[0-9]+-[0-9]+-[0-9]+");
  for (const auto& startup : peer.startups()) {
    std::map<std::string, std::string> opts(startup.begin(), startup.end());
    apps.insert(opts["APPLICATION_NAME"]);
    EXPECT_TRUE(std::regex_match(opts["CLIENT_ID"], client_id)) << opts["CLIENT_ID"];
    EXPECT_EQ(opts.count("APPLICATION_VERSION"), 0u);
  }
  EXPECT_EQ(apps, (std::set<std::string>{"quorvantel meta", "quorvantel work"}));
}

TEST_F(ProgramOnCassandra, TreeSearchAndSessionsReachTheWindow) {
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  auto [rs, rl] = call_in("tree_children", session, R"("path":[])");
  Json roots = cql_data_of(rs, rl);
  ASSERT_EQ(roots.as_array().size(), 2u);
  EXPECT_EQ(roots.as_array()[0].find("name")->as_string(), "ks");
  EXPECT_EQ(write_json(*roots.as_array()[0].find("badges")), R"(["defaultSchema"])");
  EXPECT_EQ(roots.as_array()[0].find("detail")->as_string(), "SimpleStrategy, replication_factor 1");

  auto [ss, sl] = call_in("search_catalog", session, R"("needle":"ORD","limit":100)");
  Json hits = cql_data_of(ss, sl);
  ASSERT_EQ(hits.as_array().size(), 2u);
  EXPECT_EQ(hits.as_array()[0].find("name")->as_string(), "Orders");
  EXPECT_EQ(hits.as_array()[1].find("name")->as_string(), "orders");

  auto [ls, ll] = home.call("read_sessions", R"({"sessionId":")" + session + "\"}");
  Json rows = cql_data_of(ls, ll);
  ASSERT_EQ(rows.as_array().size(), 2u) << ll;
  for (const auto& r : rows.as_array()) {
    EXPECT_TRUE(r.find("mine")->as_bool()) << write_json(r);
    const Json* ending = r.find("endingId");
    EXPECT_TRUE(!ending || ending->is_null()) << write_json(r);
  }
}

}  // namespace
