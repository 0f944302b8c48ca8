// The program against the fake CQL peer, driven through qv-call as a window
// drives it: a saved Cassandra connection with a password and a raised row
// limit, rows streamed page by page, a result without rows, the tree,
// search and the sessions list with the window's own connections marked.
#include <map>
#include <regex>
#include <set>

#include "program_fixture.h"
#include "qv/cql/testing/fake_peer.h"

using namespace qv;
using namespace qv::lifecycle::testing;

namespace {

namespace cql_fake = qv::cql::testing;

class ProgramOnCassandra : public ProgramTest {
 protected:
  void SetUp() override {
    cql_fake::Cluster cluster;
    cluster.keyspaces = {
        {"ks", {{"class", "org.apache.cassandra.locator.SimpleStrategy"}, {"replication_factor", "1"}}},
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

    ASSERT_NO_FATAL_FAILURE(start_program(R"({"fetchRowLimit":4000000000})"));
    unlock_secrets();
  }

  std::string open_session() {
    return open_session_on(save_connection(connection_draft({{"name", "Ring"},
                                                             {"kind", "cassandra"},
                                                             {"port", Json(peer.port())},
                                                             {"database", "ks"},
                                                             {"username", "alice"}}),
                                           "secret"));
  }

  cql_fake::FakePeer peer{{.credentials = std::make_pair(std::string("alice"), std::string("secret"))}};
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
  Json roots = answer_data(rs, rl);
  ASSERT_EQ(roots.as_array().size(), 2u);
  EXPECT_EQ(roots.as_array()[0].find("name")->as_string(), "ks");
  EXPECT_EQ(write_json(*roots.as_array()[0].find("badges")), R"(["defaultSchema"])");
  EXPECT_EQ(roots.as_array()[0].find("detail")->as_string(), "SimpleStrategy, replication_factor 1");

  auto [ss, sl] = call_in("search_catalog", session, R"("needle":"ORD","limit":100)");
  Json hits = answer_data(ss, sl);
  ASSERT_EQ(hits.as_array().size(), 2u);
  EXPECT_EQ(hits.as_array()[0].find("name")->as_string(), "Orders");
  EXPECT_EQ(hits.as_array()[1].find("name")->as_string(), "orders");

  auto [ls, ll] = home.call("read_sessions", R"({"sessionId":")" + session + "\"}");
  Json rows = answer_data(ls, ll);
  ASSERT_EQ(rows.as_array().size(), 2u) << ll;
  for (const auto& r : rows.as_array()) {
    EXPECT_TRUE(r.find("mine")->as_bool()) << write_json(r);
    const Json* ending = r.find("endingId");
    EXPECT_TRUE(!ending || ending->is_null()) << write_json(r);
  }
}

}  // namespace
