// The program against a fake search cluster on loopback, driven through
// qv-call as a window drives it: a saved Elasticsearch connection whose SQL
// result arrives page by page, a cancel in the middle that closes the
// cursor, an error placed in the statement, the tree and search of the
// index pattern, an OpenSearch cluster's own routes, and a hostile pattern.
#include <future>

#include "program_fixture.h"
#include "qv/testing/search_cluster_peer.h"

using namespace qv;
using namespace qv::lifecycle::testing;
using namespace std::chrono_literals;

namespace {

using qv::testing::PeerAnswer;
using qv::testing::PeerRequest;

class ProgramOnSearchCluster : public ProgramTest {
 protected:
  std::shared_ptr<qv::testing::SearchCluster> cluster = std::make_shared<qv::testing::SearchCluster>();
  std::optional<qv::testing::HttpPeer> peer;

  void SetUp() override {
    cluster->listing = R"([{"index":"logs-b","status":"open","docs.count":"1200","store.size":"3.1mb"},)"
                       R"({"index":"logs-a","status":"close","docs.count":"7","store.size":"12kb"}])";
    cluster->mapping =
        R"({"logs-a":{"mappings":{"properties":{"message":{"type":"text"},"@timestamp":{"type":"date"}}}},)"
        R"("logs-b":{"mappings":{"properties":{"message":{"type":"text"},"host":{"properties":{"name":{"type":"keyword"}}}}}}})";
    peer.emplace(qv::testing::search_cluster_script(cluster));
    ASSERT_NO_FATAL_FAILURE(start_program(R"({"fetchRowLimit":4000000000})"));
    unlock_secrets();
  }

  std::string open_session(const std::string& pattern = "logs-*") {
    return open_session_on(save_connection(connection_draft({{"name", "Search"},
                                                             {"kind", "elasticsearch"},
                                                             {"username", "elastic"},
                                                             {"port", Json(peer->port())},
                                                             {"database", pattern}}),
                                           "changeme"));
  }
  std::vector<PeerRequest> sent_to(std::string_view path) const {
    std::vector<PeerRequest> out;
    for (auto& r : peer->requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
};

TEST_F(ProgramOnSearchCluster, ThreePagesBecomeThreeChunks) {
  cluster->rows = 1200;
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  auto [status, lines] = execute(session, "SELECT id, name FROM \"logs-*\"");
  ASSERT_EQ(status, 0) << (lines.empty() ? "" : lines.back());
  auto chunks = chunks_of(lines);
  ASSERT_EQ(chunks.size(), 3u);
  std::vector<std::pair<std::uint64_t, std::size_t>> shapes;
  for (const auto& c : chunks) shapes.emplace_back(c.find("seq")->as_uint(), c.find("rows")->as_array().size());
  EXPECT_EQ(shapes, (std::vector<std::pair<std::uint64_t, std::size_t>>{{0, 500}, {1, 500}, {2, 200}}));
  EXPECT_EQ(write_json(*chunks[0].find("columns")->as_array()[1].find("class")), R"("text")");
  EXPECT_EQ(write_json(chunks[2].find("rows")->as_array().back()), R"(["1199","name 1199"])");
  auto pages = sent_to("/_sql");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].body, R"({"fetch_size":500,"query":"SELECT id, name FROM \"logs-*\""})");
  EXPECT_EQ(pages[1].body, R"({"cursor":"c1"})");
  EXPECT_EQ(pages[2].body, R"({"cursor":"c2"})");
  EXPECT_EQ(pages[0].header("Authorization"), "Basic ZWxhc3RpYzpjaGFuZ2VtZQ==");
}

TEST_F(ProgramOnSearchCluster, CancellingDuringTheSecondPageClosesTheCursor) {
  cluster->rows = 5000;
  auto second_page = std::make_shared<std::promise<void>>();
  auto cancelled = std::make_shared<std::promise<void>>();
  auto cancelled_seen = cancelled->get_future().share();
  cluster->on_page = [second_page, cancelled_seen](int page) {
    if (page != 1) return;
    second_page->set_value();
    // The page is answered only once the person has cancelled.
    cancelled_seen.wait_for(kHangGuard);
  };
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  const std::string request = begin(session);
  Proc run({QV_CALL, "execute_query", execute_args(session, request, "SELECT * FROM \"logs-*\"")}, home.env());
  ASSERT_EQ(second_page->get_future().wait_for(kHangGuard), std::future_status::ready);
  auto [cs, cl] = home.call("cancel_query", R"({"requestId":")" + request + "\"}");
  answer_data(cs, cl);
  cancelled->set_value();
  auto [status, lines] = Proc::rest(run);
  EXPECT_NE(status, 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(answer_error(lines.back()).find("kind")->as_string(), "Cancelled") << lines.back();
  // The close may still be on its way when the answer arrives: the
  // cancelled statement is seen out on its connection after the answer,
  // and the program says when that is done.
  auto [ws, wl] = home.call("wait_stopped_statement", R"({"sessionId":")" + session + "\"}");
  answer_data(ws, wl);
  auto closes = sent_to("/_sql/close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].body, R"({"cursor":"c2"})");
  EXPECT_EQ(sent_to("/_sql").size(), 2u);
}

TEST_F(ProgramOnSearchCluster, AnErrorIsPlacedWhereTheClusterSays) {
  cluster->route = [](const PeerRequest& r) -> std::optional<PeerAnswer> {
    if (r.path != "/_sql") return std::nullopt;
    return qv::testing::json_answer(
        400,
        R"({"error":{"type":"verification_exception","reason":"Found 1 problem\nline 1:8: Unknown column [nope]"},"status":400})");
  };
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  auto [status, lines] = execute(session, "SELECT nope FROM t");
  EXPECT_NE(status, 0);
  Json e = answer_error(lines.back());
  ASSERT_TRUE(e.find("kind")) << lines.back();
  EXPECT_EQ(e.find("kind")->as_string(), "Query");
  EXPECT_EQ(e.find("data")->find("position")->as_uint(), 8u) << lines.back();
}

// A page whose rows are wider once written than a window's socket holds
// (four values of 64 KiB of control bytes, each \u0001 in JSON) reaches the
// window whole, in chunks far below what its socket holds, and a call made on
// the same socket meanwhile is answered.
TEST_F(ProgramOnSearchCluster, AWidePageComesInSeveralChunksAndTheSocketGoesOn) {
  std::string value = "\"";
  for (int i = 0; i < 65536; ++i) value += "\\u0001";
  value += "\"";
  std::string page = R"({"columns":[{"name":"a","type":"text"},{"name":"b","type":"text"},)"
                     R"({"name":"c","type":"text"},{"name":"d","type":"text"}],"rows":[)";
  for (int r = 0; r < 200; ++r) page += (r ? ",[" : "[") + value + "," + value + "," + value + "," + value + "]";
  page += "]}";
  cluster->route = [page = std::move(page)](const PeerRequest& r) -> std::optional<PeerAnswer> {
    if (r.path != "/_sql") return std::nullopt;
    return qv::testing::json_answer(200, page);
  };
  lift_read_limits();
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  auto window = WindowSocket::open(home);
  ASSERT_TRUE(window);
  expect_wide_rows_whole(*window, session, "SELECT a, b, c, d FROM wide", 200, 4, std::string(65536, '\x01'));
  EXPECT_TRUE(window->call("app_info", "{}").is_object());
  EXPECT_FALSE(contains(home.log_text(), "stopped reading"));
}

TEST_F(ProgramOnSearchCluster, TreeAndSearchOfThePattern) {
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  auto [rs, rl] = call_in("tree_children", session, R"("path":[])");
  Json roots = answer_data(rs, rl);
  ASSERT_EQ(roots.as_array().size(), 2u) << rl;
  const Json& a = roots.as_array()[0];
  const Json& b = roots.as_array()[1];
  EXPECT_EQ(a.find("name")->as_string(), "logs-a");
  EXPECT_EQ(a.find("kind")->as_string(), "searchIndex");
  EXPECT_EQ(a.find("detail")->as_string(), "close");
  EXPECT_EQ(write_json(*b.find("approxRows")), R"("1200")");  // exact decimal text on the wire
  EXPECT_EQ(b.find("comment")->as_string(), "3.1mb");
  EXPECT_EQ(b.find("qualified")->as_string(), "\"logs-b\"");
  auto [fs_, fl] = call_in("tree_children", session, R"("path":["logs-b"])");
  Json fields = answer_data(fs_, fl);
  ASSERT_FALSE(fields.as_array().empty()) << fl;
  EXPECT_EQ(fields.as_array()[0].find("name")->as_string(), "@timestamp");  // the first index of the reply
  auto [ss, sl] = call_in("search_catalog", session, R"("needle":"SAGE","limit":100)");
  Json hits = answer_data(ss, sl);
  std::vector<std::string> found;
  for (const auto& h : hits.as_array()) found.push_back(write_json(*h.find("path")));
  EXPECT_EQ(found, (std::vector<std::string>{R"(["logs-a","message"])", R"(["logs-b","message"])"})) << sl;
}

TEST_F(ProgramOnSearchCluster, OpenSearchHasItsOwnRoutesAndQuotes) {
  cluster->opensearch = true;
  cluster->rows = 3;
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  auto [status, lines] = execute(session, "SELECT 1");
  ASSERT_EQ(status, 0) << lines.back();
  EXPECT_EQ(chunks_of(lines).at(0).find("rows")->as_array().size(), 3u);
  EXPECT_EQ(sent_to("/_plugins/_sql").size(), 1u);
  EXPECT_TRUE(sent_to("/_sql").empty());
  auto [rs, rl] = call_in("tree_children", session, R"("path":[])");
  Json roots = answer_data(rs, rl);
  EXPECT_EQ(roots.as_array().at(0).find("qualified")->as_string(), "`logs-a`");
}

TEST_F(ProgramOnSearchCluster, AHostilePatternIsEncodedOnTheWire) {
  const std::string session = open_session("logs/../_security?x");
  ASSERT_FALSE(session.empty());
  auto [rs, rl] = call_in("tree_children", session, R"("path":[])");
  answer_data(rs, rl);
  EXPECT_EQ(sent_to("/_cat/indices/logs%2F..%2F_security%3Fx").size(), 1u);
  for (auto& r : peer->requests()) EXPECT_EQ(r.path.find("/_security"), std::string::npos) << r.path;
}

}  // namespace
