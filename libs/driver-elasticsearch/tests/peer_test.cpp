// The driver against a fake search cluster on loopback: the probe and the
// two products, SQL pages with their cursor (bodies, chunks, the close on a
// cancel or a dropped stream), errors placed in the statement, the
// catalogue's requests and what reaches the wire of a hostile pattern.
#include <gtest/gtest.h>

#include <future>

#include "qv/driver-elasticsearch/elasticsearch.h"
#include "qv/driver/refusal.h"
#include "qv/driver/testing/cut_replies.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/run_on.h"
#include "qv/testing/search_cluster_peer.h"
#include "qv/testing/test_support.h"

namespace {

using namespace qv::driver;
using qv::AppError;
using qv::testing::HttpPeer;
using qv::testing::PeerAnswer;
using qv::testing::PeerRequest;
using qv::testing::SearchCluster;
namespace es = qv::driver::elasticsearch;

// A guard against hanging the suite, never the thing a test checks.
constexpr auto kHangGuard = std::chrono::seconds(60);

struct EsPeerTest : ::testing::Test {
  qv::rt::Runtime rt;
  std::shared_ptr<DatabaseDriver> driver;
  std::shared_ptr<SearchCluster> cluster = std::make_shared<SearchCluster>();
  std::optional<HttpPeer> peer;
  // Another port than the peer's to open against.
  std::optional<int> target_port;
  void SetUp() override {
    rt.start();
    driver = es::make_elasticsearch_driver(rt);
  }
  void start_peer() { peer.emplace(qv::testing::search_cluster_script(cluster)); }
  qv::Result<std::unique_ptr<DriverConnection>, AppError> open(std::optional<std::string> password = std::nullopt,
                                                               std::string pattern = "logs-*",
                                                               std::string user = "elastic") {
    if (!peer) start_peer();
    auto config = std::make_shared<qv::ConnectionConfig>();
    config->kind = qv::DbKind::Elasticsearch;
    config->host = "127.0.0.1";
    config->port = static_cast<std::uint16_t>(target_port ? *target_port : peer->port());
    config->username = std::move(user);
    config->database = std::move(pattern);
    ConnectRequest req;
    req.config = config;
    req.application_name = "quorvantel test";
    if (password) req.password.emplace(*password);
    return qvtest::run_on(rt, driver->open_connection(req, std::nullopt));
  }
  std::unique_ptr<ResultStream> stream(DriverConnection& c, std::string sql, qv::rt::CancelSignal cancel = {},
                                       bool whole = false) {
    StatementRequest r{"r1", StatementSource{StatementSource::Sql{std::move(sql)}}, cancel, whole};
    auto s = qvtest::run_on(rt, c.execute_query(r));
    EXPECT_TRUE(s);
    return s ? std::move(*s) : nullptr;
  }
  std::vector<qv::Result<ResultItem, AppError>> run(DriverConnection& c, std::string sql,
                                                    qv::rt::CancelSignal cancel = {}, bool whole = false) {
    std::vector<qv::Result<ResultItem, AppError>> items;
    auto s = stream(c, std::move(sql), cancel, whole);
    if (!s) return items;
    while (auto item = qvtest::run_on(rt, s->next())) items.push_back(std::move(*item));
    return items;
  }
  std::vector<PeerRequest> sent_to(std::string_view path) const {
    std::vector<PeerRequest> out;
    for (auto& r : peer->requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
};

std::vector<std::pair<std::uint32_t, std::size_t>> shapes(const std::vector<qv::Result<ResultItem, AppError>>& items) {
  std::vector<std::pair<std::uint32_t, std::size_t>> out;
  for (auto& i : items)
    if (i && std::holds_alternative<ChunkItem>(*i)) {
      auto& c = std::get<ChunkItem>(*i).chunk;
      out.emplace_back(c.seq, c.rows.size());
    }
  return out;
}

TEST_F(EsPeerTest, ProbeCarriesCredentialsOnceAndTellsTheProductsApart) {
  auto c = open();
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->variant(), qv::ServerVariant::Elasticsearch);
  EXPECT_EQ((*c)->release(), std::nullopt);
  // Without a password the probe still says who asks; later requests do not.
  auto probes = sent_to("/");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].method, "GET");
  EXPECT_EQ(probes[0].header("Authorization"), es::basic_credentials("elastic", ""));
  (void)qvtest::run_on(rt, (*c)->children(qv::ObjectPath{}, false));
  EXPECT_EQ(sent_to("/_cat/indices/logs-*").at(0).header("Authorization"), std::nullopt);

  cluster->opensearch = true;
  auto os = open("secret");
  ASSERT_TRUE(os);
  EXPECT_EQ((*os)->variant(), qv::ServerVariant::OpenSearch);
  auto explained = qvtest::run_on(rt, (*os)->explain("select 1", false));
  ASSERT_FALSE(explained);
  EXPECT_EQ(std::get<AppError::Internal>(explained.error().value).message,
            "this build's Elasticsearch driver does not answer a query plan; it is absent from the driver's duties, "
            "and a caller that reached this asked without looking");
  (void)qvtest::run_on(rt, (*os)->children(qv::ObjectPath{}, false));
  EXPECT_EQ(sent_to("/_cat/indices/logs-*").back().header("Authorization"), es::basic_credentials("elastic", "secret"));
}

TEST_F(EsPeerTest, ProbeFailures) {
  struct Case {
    int status;
    std::string body;
    std::string kind;
    std::string message;  // exact, or empty to skip
  };
  for (const auto& k : std::vector<Case>{
           {401, "{}", "PasswordNeeded", ""},
           {403, "{}", "PasswordNeeded", ""},
           {503, "{}", "Connection+", ""},
           {200, "<html>hello</html>", "Connection", ""},
           {200, R"({"version":{"number":"8"}} {})", "Connection", ""},
           {200, R"({"version":"8.0"})", "Connection", std::string(es::kNotACluster) + std::string(es::kNoVersion)},
       }) {
    SCOPED_TRACE(k.body + " " + std::to_string(k.status));
    cluster->route = [&](const PeerRequest& r) -> std::optional<PeerAnswer> {
      if (r.path == "/") return qv::testing::json_answer(k.status, k.body);
      return std::nullopt;
    };
    auto c = open();
    ASSERT_FALSE(c);
    if (k.kind == "PasswordNeeded") {
      EXPECT_TRUE(std::holds_alternative<AppError::PasswordNeeded>(c.error().value));
    } else {
      ASSERT_TRUE(std::holds_alternative<AppError::Connection>(c.error().value));
      auto& e = std::get<AppError::Connection>(c.error().value);
      EXPECT_EQ(e.retriable, k.kind == "Connection+");
      if (k.status == 200) EXPECT_TRUE(e.message.starts_with(es::kNotACluster)) << e.message;
      if (!k.message.empty()) EXPECT_EQ(e.message, k.message);
    }
  }
  // Nobody listening: retriable.
  int closed_port;
  {
    HttpPeer gone([](const PeerRequest&) { return PeerAnswer{}; });
    closed_port = gone.port();
  }
  auto config = std::make_shared<qv::ConnectionConfig>();
  config->kind = qv::DbKind::Elasticsearch;
  config->host = "127.0.0.1";
  config->port = static_cast<std::uint16_t>(closed_port);
  ConnectRequest req;
  req.config = config;
  auto refused = qvtest::run_on(rt, driver->open_connection(req, std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::get<AppError::Connection>(refused.error().value).retriable);
}

TEST_F(EsPeerTest, PagesBecomeChunksOfWholePagesWithExactBodies) {
  cluster->rows = 1200;
  auto c = open();
  ASSERT_TRUE(c);
  auto items = run(**c, "select id, name from \"logs-*\"");
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(shapes(items), (std::vector<std::pair<std::uint32_t, std::size_t>>{{0, 500}, {1, 500}, {2, 200}}));
  auto& first = std::get<ChunkItem>(*items[0]).chunk;
  ASSERT_TRUE(first.columns);
  ASSERT_EQ(first.columns->size(), 2u);
  EXPECT_EQ((*first.columns)[0].name, "id");
  EXPECT_EQ((*first.columns)[0].class_, qv::ValueClass::Number);
  EXPECT_EQ((*first.columns)[1].class_, qv::ValueClass::Text);
  EXPECT_FALSE(std::get<ChunkItem>(*items[1]).chunk.columns);
  EXPECT_EQ(first.rows[499][1], "name 499");
  EXPECT_EQ(std::get<ChunkItem>(*items[2]).chunk.rows[199][0], "1199");
  EXPECT_TRUE(std::holds_alternative<EndItem>(*items[3]));
  auto pages = sent_to("/_sql");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].body, R"({"fetch_size":500,"query":"select id, name from \"logs-*\""})");
  EXPECT_EQ(pages[1].body, R"({"cursor":"c1"})");
  EXPECT_EQ(pages[2].body, R"({"cursor":"c2"})");
  for (auto& p : pages) {
    EXPECT_EQ(p.method, "POST");
    EXPECT_EQ(p.param("format"), "json");
    EXPECT_EQ(p.header("Content-Type"), "application/json");
  }
  EXPECT_TRUE(sent_to("/_sql/close").empty());
}

TEST_F(EsPeerTest, AFullLastPageEndsWithAnEmptyChunkAndNoRowsStillShowColumns) {
  cluster->rows = 1000;
  auto c = open();
  ASSERT_TRUE(c);
  EXPECT_EQ(shapes(run(**c, "select 1")),
            (std::vector<std::pair<std::uint32_t, std::size_t>>{{0, 500}, {1, 500}, {2, 0}}));
  cluster->rows = 0;
  auto items = run(**c, "select 1");
  ASSERT_EQ(items.size(), 2u);
  auto& only = std::get<ChunkItem>(*items[0]).chunk;
  EXPECT_TRUE(only.rows.empty());
  ASSERT_TRUE(only.columns);
  EXPECT_EQ(only.columns->size(), 2u);
}

// The result's columns are those of the first page that names any, as long
// as no chunk has gone out without them; a later page's are never taken.
TEST_F(EsPeerTest, ColumnsComeFromTheFirstPageThatNamesThem) {
  const std::string named_a = R"("columns":[{"name":"a","type":"long"}])";
  const std::string named_b = R"("columns":[{"name":"b","type":"keyword"}])";
  std::string full_page;  // 500 rows: the page is a chunk of its own
  for (int i = 0; i < 500; ++i) full_page += (i ? ",[" : "[") + std::to_string(i) + "]";
  struct Case {
    const char* what;
    std::vector<std::string> pages;  // each reply's body, in the order asked
    std::vector<std::string> columns;
  };
  const std::vector<Case> cases = {
      {"the first page names them",
       {"{" + named_a + R"(,"rows":[[1]],"cursor":"c1"})", "{" + named_b + R"(,"rows":[[2]]})"},
       {"a"}},
      {"the first page names none", {R"({"rows":[],"cursor":"c1"})", "{" + named_b + R"(,"rows":[["x"]]})"}, {"b"}},
      {"a chunk went out before any were named",
       {R"({"rows":[)" + full_page + R"(],"cursor":"c1"})", "{" + named_b + R"(,"rows":[["x"]]})"},
       {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto pages = std::make_shared<std::vector<std::string>>(k.pages);
    cluster->route = [pages](const PeerRequest& r) -> std::optional<PeerAnswer> {
      if (r.path != "/_sql") return std::nullopt;
      const std::size_t at = r.body.find("\"cursor\":\"c1\"") != std::string::npos ? 1 : 0;
      return qv::testing::json_answer(200, (*pages)[at]);
    };
    auto c = open();
    ASSERT_TRUE(c);
    auto items = run(**c, "select a");
    ASSERT_FALSE(items.empty());
    ASSERT_TRUE(items.back() && std::holds_alternative<EndItem>(*items.back()));
    auto& first = std::get<ChunkItem>(*items[0]).chunk;
    ASSERT_TRUE(first.columns);
    std::vector<std::string> names;
    for (const auto& m : *first.columns) names.push_back(m.name);
    EXPECT_EQ(names, k.columns);
    for (std::size_t i = 1; i + 1 < items.size(); ++i) EXPECT_FALSE(std::get<ChunkItem>(*items[i]).chunk.columns);
  }
}

TEST_F(EsPeerTest, CancelDuringTheSecondPageClosesItsCursor) {
  cluster->rows = 1600;
  qv::rt::CancelSignal cancel;
  // The person cancels while the second page is on its way: that page is
  // still read and sent, then its cursor is closed.
  cluster->on_page = [cancel](int page) mutable {
    if (page == 1) cancel.cancel();
  };
  auto c = open();
  ASSERT_TRUE(c);
  auto items = run(**c, "select 1", cancel);
  EXPECT_EQ(shapes(items), (std::vector<std::pair<std::uint32_t, std::size_t>>{{0, 500}, {1, 500}}));
  ASSERT_FALSE(items.back());
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(items.back().error().value));
  auto closes = sent_to("/_sql/close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].body, R"({"cursor":"c2"})");
  EXPECT_EQ(closes[0].method, "POST");
  EXPECT_EQ(sent_to("/_sql").size(), 2u);
}

TEST_F(EsPeerTest, ADroppedStreamClosesTheCursorItHolds) {
  cluster->rows = 20 * 500;
  auto closed = std::make_shared<std::promise<std::string>>();
  cluster->route = [closed](const PeerRequest& r) -> std::optional<PeerAnswer> {
    if (r.path == "/_sql/close") {
      closed->set_value(r.body);
      return qv::testing::json_answer(200, "{}");
    }
    return std::nullopt;
  };
  auto done = closed->get_future();
  auto c = open();
  ASSERT_TRUE(c);
  {
    auto s = stream(**c, "select 1");
    auto first = qvtest::run_on(rt, s->next());
    ASSERT_TRUE(first && *first);
  }
  ASSERT_EQ(done.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_TRUE(done.get().starts_with(R"({"cursor":"c)"));
  // No page is asked for after the one whose cursor was closed.
  EXPECT_LT(sent_to("/_sql").size(), 20u);
}

TEST_F(EsPeerTest, RefusalsArePlacedInTheStatement) {
  cluster->route = [](const PeerRequest& r) -> std::optional<PeerAnswer> {
    if (r.path != "/_sql") return std::nullopt;
    if (r.body.find("bad") != std::string::npos)
      return qv::testing::json_answer(
          400,
          R"({"error":{"root_cause":[],"type":"verification_exception","reason":"Found 1 problem\nline 1:8: Unknown column [bad]"},"status":400})");
    if (r.body.find("teapot") != std::string::npos) return qv::testing::json_answer(503, R"({"ok":false})");
    if (r.body.find("cut") != std::string::npos) {
      PeerAnswer a = qv::testing::json_answer(200, R"({"columns":[{"name":"a","type":"long"}],"rows":[[1]]})");
      a.cut_after = 10;
      return a;
    }
    return qv::testing::json_answer(200, "not json");
  };
  auto c = open();
  ASSERT_TRUE(c);
  auto bad = run(**c, "select bad from t");
  ASSERT_EQ(bad.size(), 1u);
  auto& q = std::get<AppError::Query>(bad[0].error().value);
  EXPECT_EQ(q.message, "verification_exception: Found 1 problem\nline 1:8: Unknown column [bad]");
  EXPECT_EQ(q.position, 8u);
  auto teapot = run(**c, "select teapot");
  EXPECT_EQ(std::get<AppError::Query>(teapot.at(0).error().value).message,
            "the server refused the statement with status 503 Service Unavailable");
  auto junk = run(**c, "select 1");
  EXPECT_TRUE(std::get<AppError::Query>(junk.at(0).error().value).message.starts_with(es::kUnreadable));
  // A reply that breaks off is no refusal: the connection was lost mid-reply.
  auto cut = run(**c, "select cut");
  ASSERT_EQ(cut.size(), 1u);
  const auto* lost = std::get_if<AppError::Connection>(&cut[0].error().value);
  ASSERT_NE(lost, nullptr) << qv::display_app_error(cut[0].error());
  EXPECT_TRUE(lost->message.starts_with(es::kPageBrokeOff)) << lost->message;
  EXPECT_TRUE(lost->retriable);
}

// A reply cut anywhere (inside its status line, its headers, its chunked
// body) is the connection's failure, worth trying again, on both products:
// never a page, nor the cluster's refusal of the statement; the opening's
// probe likewise.
TEST_F(EsPeerTest, AReplyCutAnywhereIsTheConnectionsFailure) {
  cluster->rows = 3;
  for (bool opensearch : {false, true}) {
    SCOPED_TRACE(opensearch ? "OpenSearch" : "Elasticsearch");
    cluster->opensearch = opensearch;
    start_peer();
    qv::testing::CuttingProxy proxy(peer->port());
    target_port = proxy.port();
    auto c = open();
    ASSERT_TRUE(c) << qv::display_app_error(c.error());
    EXPECT_EQ(qv::driver::testing::cuts_not_lost(
                  proxy, "select id", [&] { return qv::driver::testing::ending_error(run(**c, "select id, name")); }),
              std::vector<std::string>{});
    EXPECT_EQ(qv::driver::testing::cuts_not_lost(proxy, "GET / HTTP",
                                                 [&] { return qv::driver::testing::failure_of(open()); }),
              std::vector<std::string>{});
  }
}

// A statement the cluster read on a kept-alive connection, whose reply
// never came, is not sent again; nor is a cursor's next page, as the
// cluster may keep the cursor as a scroll, which moves on with each page it
// hands out: a page asked for again would be the one after a page nobody
// read. Each reaches the cluster once and ends as the connection's
// failure, worth trying again. A catalogue read met alike is asked again
// unseen.
TEST_F(EsPeerTest, AStatementOrAPageWhoseReplyNeverCameIsNotSentAgain) {
  cluster->rows = 1200;
  cluster->listing = R"([{"index":"logs-a","status":"open","docs.count":"7","store.size":"1kb"}])";
  start_peer();
  qv::testing::CuttingProxy proxy(peer->port());
  target_port = proxy.port();
  auto c = open();
  ASSERT_TRUE(c) << qv::display_app_error(c.error());
  proxy.drop_once_on_kept("/_cat/indices");
  auto roots = qvtest::run_on(rt, (*c)->children(qv::ObjectPath{}, false));
  ASSERT_TRUE(roots) << qv::display_app_error(roots.error());
  EXPECT_EQ(roots->size(), 1u);
  for (const std::string marker : {"select id", R"("cursor":"c1")"}) {
    SCOPED_TRACE(marker);
    EXPECT_EQ(qv::driver::testing::sent_once_when_unanswered(
                  proxy, *peer, marker, [&] { return qv::driver::testing::ending_error(run(**c, "select id, name")); }),
              std::vector<std::string>{});
  }
}

TEST_F(EsPeerTest, OpenSearchRoutesAndLongCells) {
  cluster->opensearch = true;
  std::string big(100000, 'x');
  cluster->route = [&](const PeerRequest& r) -> std::optional<PeerAnswer> {
    if (r.path != "/_plugins/_sql") return std::nullopt;
    return qv::testing::json_answer(
        200,
        R"js({"schema":[{"name":"count(*)","alias":"n","type":"long"},{"name":"o","type":"object"}],"datarows":[[1,{"b":1,"a":2}],[")js" +
            big + R"(",null]]})");
  };
  auto c = open();
  ASSERT_TRUE(c);
  auto items = run(**c, "select 1");
  ASSERT_EQ(items.size(), 2u);
  auto& chunk = std::get<ChunkItem>(*items[0]);
  EXPECT_EQ((*chunk.chunk.columns)[0].name, "n");
  EXPECT_EQ(chunk.chunk.rows[0][1], R"({"a":2,"b":1})");
  EXPECT_EQ(chunk.chunk.rows[1][0]->size(), 65536u);
  EXPECT_EQ(chunk.chunk.rows[1][1], std::nullopt);
  ASSERT_EQ(chunk.chunk.truncated.size(), 1u);
  EXPECT_EQ(chunk.chunk.truncated[0].bytes, 100000u);
  EXPECT_EQ(chunk.bytes, 1u + 13u + 100000u);
  auto whole = run(**c, "select 1", {}, true);
  EXPECT_EQ(std::get<ChunkItem>(*whole[0]).chunk.rows[1][0]->size(), 100000u);
  auto page = sent_to("/_plugins/_sql");
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(page[0].param("format"), std::nullopt);
  EXPECT_TRUE(sent_to("/_sql").empty());
}

TEST_F(EsPeerTest, CatalogueReadsTheListingAndMappings) {
  cluster->listing =
      R"([{"index":"logs-b","status":"open","docs.count":"1200","store.size":"3.1mb"},{"index":"logs-a","status":"close","docs.count":"7","store.size":"1kb"}])";
  cluster->mapping =
      R"({"logs-a":{"mappings":{"properties":{"message":{"type":"text"}}}},"logs-b":{"mappings":{"properties":{"message":{"type":"text"},"host":{"properties":{"name":{"type":"keyword"}}}}}}})";
  auto c = open();
  ASSERT_TRUE(c);
  auto roots = qvtest::run_on(rt, (*c)->children(qv::ObjectPath{}, false));
  ASSERT_TRUE(roots);
  ASSERT_EQ(roots->size(), 2u);
  EXPECT_EQ((*roots)[0].name, "logs-a");
  EXPECT_EQ((*roots)[0].detail, "close");
  EXPECT_EQ((*roots)[1].approx_rows, 1200u);
  EXPECT_EQ((*roots)[1].comment, "3.1mb");
  auto listing = sent_to("/_cat/indices/logs-*").at(0);
  EXPECT_EQ(listing.param("format"), "json");
  EXPECT_EQ(listing.param("h"), "index,docs.count,store.size,status");
  auto fields = qvtest::run_on(rt, (*c)->children(qv::ObjectPath{{"logs-b"}}, false));
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->size(), 1u);  // the first index of the reply, in key order
  auto hits = qvtest::run_on(rt, (*c)->search("SAGE", 10));
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].path.value, (std::vector<std::string>{"logs-a", "message"}));
  EXPECT_EQ((*hits)[1].path.value, (std::vector<std::string>{"logs-b", "message"}));
  auto snap = qvtest::run_on(rt, (*c)->snapshot(qv::ObjectPath{}));
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->tables.size(), 2u);
  EXPECT_EQ(snap->tables[1].columns.at(0).type_name, "object");
  EXPECT_EQ(sent_to("/logs-*/_mapping").size(), 2u);
  qvtest::run_on(rt, (*c)->close());
  EXPECT_TRUE((*c)->is_closed());
  auto after = qvtest::run_on(rt, (*c)->search("x", 1));
  ASSERT_FALSE(after);
  EXPECT_EQ(std::get<AppError::Connection>(after.error().value).message, es::kClosed);
  auto statement = qvtest::run_on(
      rt, (*c)->execute_query(StatementRequest{"r", StatementSource{StatementSource::Sql{"x"}}, {}, false}));
  EXPECT_FALSE(statement);
}

TEST_F(EsPeerTest, AHostilePatternReachesThePeerEncoded) {
  cluster->route = [](const PeerRequest& r) -> std::optional<PeerAnswer> {
    if (r.path.find("_mapping") != std::string::npos && r.path != "/_mapping")
      return qv::testing::json_answer(404,
                                      R"({"error":{"type":"index_not_found_exception","reason":"no such index"}})");
    return std::nullopt;
  };
  auto c = open(std::nullopt, "../_security/user?x=1#y");
  ASSERT_TRUE(c);
  (void)qvtest::run_on(rt, (*c)->children(qv::ObjectPath{}, false));
  auto hits = qvtest::run_on(rt, (*c)->search("a", 5));
  ASSERT_FALSE(hits);
  EXPECT_EQ(std::get<AppError::Query>(hits.error().value).message, "index_not_found_exception: no such index");
  (void)qvtest::run_on(rt, (*c)->children(qv::ObjectPath{{"a/b"}}, false));
  // A name that is a dot segment travels as it is, never resolved away.
  (void)qvtest::run_on(rt, (*c)->children(qv::ObjectPath{{".."}}, false));
  std::vector<std::string> paths;
  for (auto& r : peer->requests()) paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/_cat/indices/..%2F_security%2Fuser%3Fx%3D1%23y",
                                             "/..%2F_security%2Fuser%3Fx%3D1%23y/_mapping", "/a%2Fb/_mapping",
                                             "/../_mapping"}));
  // An empty pattern reads every index's mapping, not a path with two slashes.
  auto all = open(std::nullopt, "");
  ASSERT_TRUE(all);
  ASSERT_TRUE(qvtest::run_on(rt, (*all)->snapshot(qv::ObjectPath{})));
  EXPECT_EQ(peer->requests().back().path, "/_mapping");
}

TEST_F(EsPeerTest, HttpsTrustFollowsTheModeAndTheHost) {
  qvtest::TempDir dir("es-tls");
  auto certs = qv::testing::make_test_certs(dir.path.string());
  if (!certs) GTEST_SKIP() << "the openssl tool is missing";
  HttpPeer tls_peer(qv::testing::search_cluster_script(cluster), certs);
  auto open_tls = [&](std::string host, qv::TlsMode mode) {
    auto config = std::make_shared<qv::ConnectionConfig>();
    config->kind = qv::DbKind::Elasticsearch;
    config->host = std::move(host);
    config->port = static_cast<std::uint16_t>(tls_peer.port());
    config->tls = std::move(mode);
    ConnectRequest req;
    req.config = config;
    return qvtest::run_on(rt, driver->open_connection(req, std::nullopt));
  };
  EXPECT_TRUE(open_tls("localhost", qv::TlsMode{qv::TlsMode::Verify{certs->ca}}));
  auto wrong = open_tls("localhost", qv::TlsMode{qv::TlsMode::Verify{certs->wrong_ca}});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(std::get<AppError::Connection>(wrong.error().value)
                  .message.starts_with("the server's certificate was refused: "));
  // "https://" with encryption off speaks TLS and trusts the machine's
  // store, which does not know the test's CA.
  auto by_host = open_tls("HTTPS://localhost", qv::TlsMode{});
  ASSERT_FALSE(by_host);
  EXPECT_TRUE(std::get<AppError::Connection>(by_host.error().value)
                  .message.starts_with("the server's certificate was refused: "));
}

TEST_F(EsPeerTest, OpeningRefusesATunnelAndPlainHttpWhileEncrypting) {
  start_peer();
  auto config = std::make_shared<qv::ConnectionConfig>();
  config->kind = qv::DbKind::Elasticsearch;
  config->host = "HTTP://127.0.0.1";
  config->port = static_cast<std::uint16_t>(peer->port());
  config->tls = qv::TlsMode{qv::TlsMode::Encrypt{}};
  ConnectRequest req;
  req.config = config;
  auto c = qvtest::run_on(rt, driver->open_connection(req, std::nullopt));
  ASSERT_FALSE(c);
  EXPECT_EQ(std::get<AppError::Connection>(c.error().value).message, es::kHttpWhileEncrypting);
  EXPECT_TRUE(peer->requests().empty());
}

}  // namespace
