// The driver against a scripted HTTP peer, for what no engine shows on
// demand: what every request carries, refused logins, exceptions after rows,
// a killed statement, HTTPS trust and the refusals.
#include <gtest/gtest.h>

#include <future>

#include "qv/driver-clickhouse/clickhouse.h"
#include "qv/driver/refusal.h"
#include "qv/driver/testing/cut_replies.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/http_peer.h"
#include "qv/testing/run_on.h"
#include "qv/testing/test_support.h"

namespace {

using namespace qv::driver;
using qv::AppError;
using qv::testing::HttpPeer;
using qv::testing::PeerAnswer;
using qv::testing::PeerRequest;
namespace ch = qv::driver::clickhouse;

PeerAnswer text_answer(int status, std::string body) {
  PeerAnswer a;
  a.status = status;
  a.pieces = {std::move(body)};
  return a;
}

// What the peer's engine would say: the probe is "1", every other statement
// is answered by `rest`.
qv::testing::PeerScript answering(std::function<PeerAnswer(const PeerRequest&, const std::string&)> rest) {
  return [rest](const PeerRequest& r) {
    std::string query = r.form.empty() ? r.body : r.field("query").value_or("");
    if (query == "select 1") return text_answer(200, "1\n");
    return rest(r, query);
  };
}

struct ChPeerTest : ::testing::Test {
  qv::rt::Runtime rt;
  std::shared_ptr<DatabaseDriver> driver;
  void SetUp() override {
    rt.start();
    driver = ch::make_clickhouse_driver(rt);
  }
  qv::Result<std::unique_ptr<DriverConnection>, AppError> open(int port, std::string user = "default",
                                                               std::optional<std::string> password = std::nullopt,
                                                               qv::TlsMode tls = {}, std::string host = "127.0.0.1",
                                                               std::string database = "") {
    auto config = std::make_shared<qv::ConnectionConfig>();
    config->kind = qv::DbKind::Clickhouse;
    config->host = host;
    config->port = static_cast<std::uint16_t>(port);
    config->username = std::move(user);
    config->database = std::move(database);
    config->tls = std::move(tls);
    ConnectRequest req;
    req.config = config;
    req.application_name = "quorvantel test";
    if (password) req.password.emplace(*password);
    return qvtest::run_on(rt, driver->open_connection(req, std::nullopt));
  }
  std::vector<qv::Result<ResultItem, AppError>> run(DriverConnection& c, std::string sql, std::string id,
                                                    qv::rt::CancelSignal cancel = {}) {
    StatementRequest r{id, StatementSource{StatementSource::Sql{std::move(sql)}}, cancel, false};
    auto stream = qvtest::run_on(rt, c.execute_query(r));
    EXPECT_TRUE(stream);
    std::vector<qv::Result<ResultItem, AppError>> items;
    if (!stream) return items;
    while (auto item = qvtest::run_on(rt, (*stream)->next())) items.push_back(std::move(*item));
    return items;
  }
};

TEST_F(ChPeerTest, OpensWithOneProbeCarryingUserSettingsAndNoKey) {
  HttpPeer peer(answering([](const PeerRequest&, const std::string&) { return text_answer(200, ""); }));
  auto c = open(peer.port(), "", std::nullopt, {}, "127.0.0.1", "sales");
  ASSERT_TRUE(c);
  auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "select 1");
  EXPECT_EQ(seen[0].path, "/");
  EXPECT_EQ(seen[0].header("X-ClickHouse-User"), "");
  EXPECT_EQ(seen[0].header("X-ClickHouse-Key"), std::nullopt);
  EXPECT_EQ(seen[0].param("database"), "sales");
  EXPECT_EQ(seen[0].param("output_format_json_quote_64bit_integers"), "1");
  EXPECT_EQ(seen[0].param("output_format_json_quote_decimals"), "1");
  EXPECT_EQ(seen[0].param("output_format_json_quote_denormals"), "1");
  EXPECT_EQ(seen[0].param("query_id"), std::nullopt);
  // The fixed answers send nothing.
  auto& conn = **c;
  auto tx = qvtest::run_on(rt, conn.transaction_state());
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->state, qv::TxState::Unknown);
  EXPECT_TRUE(qvtest::run_on(rt, conn.outline(qv::ObjectPath{{"sales"}}))->empty());
  EXPECT_EQ(*qvtest::run_on(rt, conn.estimate("select 1")), std::nullopt);
  EXPECT_TRUE(qvtest::run_on(rt, conn.children(qv::ObjectPath{{"a", "b", "c"}}, false))->empty());
  auto diagram = qvtest::run_on(rt, conn.diagram(qv::ObjectPath{{"sales"}}));
  ASSERT_FALSE(diagram);
  EXPECT_EQ(std::get<AppError::Internal>(diagram.error().value).message,
            "this build's ClickHouse driver does not answer a diagram; it is absent from the driver's duties, and "
            "a caller that reached this asked without looking");
  auto snap = qvtest::run_on(rt, conn.snapshot(qv::ObjectPath{{"a", "b"}}));
  ASSERT_FALSE(snap);
  EXPECT_EQ(std::get<AppError::Internal>(snap.error().value).message, ch::kSnapshotPath);
  auto dump = qvtest::run_on(rt, conn.dump_plan(qv::ObjectPath{}));
  ASSERT_FALSE(dump);
  EXPECT_EQ(std::get<AppError::Internal>(dump.error().value).message, ch::kDumpPath);
  auto analysed = qvtest::run_on(rt, conn.explain("select 1", true));
  ASSERT_FALSE(analysed);
  EXPECT_NE(std::get<AppError::Internal>(analysed.error().value).message.find("an analysed query plan"),
            std::string::npos);
  EXPECT_EQ(peer.requests().size(), 1u);
  qvtest::run_on(rt, conn.close());
  EXPECT_TRUE(conn.is_closed());
  auto after = qvtest::run_on(rt, conn.explain("select 1", false));
  ASSERT_FALSE(after);
  EXPECT_EQ(std::get<AppError::Connection>(after.error().value).message, ch::kClosed);
}

TEST_F(ChPeerTest, RefusedLoginsAskForAPasswordAndOtherFailuresAreConnectionErrors) {
  struct Case {
    const char* name;
    std::string answer;
    bool password_needed;
  };
  for (auto& k : std::vector<Case>{
           {"516", "Code: 516. DB::Exception: default: Authentication failed. (AUTHENTICATION_FAILED)", true},
           {"194", "Code: 194. DB::Exception: Password required for user default. (REQUIRED_PASSWORD)", true},
           {"115", "Code: 115. DB::Exception: Unknown setting output_format_json_quote_denormals", false}}) {
    SCOPED_TRACE(k.name);
    HttpPeer peer([&](const PeerRequest&) { return text_answer(500, k.answer + "\n"); });
    auto c = open(peer.port(), "default", "wrong");
    ASSERT_FALSE(c);
    if (k.password_needed) {
      ASSERT_TRUE(std::holds_alternative<AppError::PasswordNeeded>(c.error().value));
      EXPECT_EQ(std::get<AppError::PasswordNeeded>(c.error().value).message, k.answer);
    } else {
      ASSERT_TRUE(std::holds_alternative<AppError::Connection>(c.error().value));
      EXPECT_FALSE(std::get<AppError::Connection>(c.error().value).retriable);
    }
    EXPECT_EQ(peer.requests().at(0).header("X-ClickHouse-Key"), "wrong");
  }
}

TEST_F(ChPeerTest, CredentialsWithLineBreaksAndTunnelsAreRefusedBeforeSending) {
  HttpPeer peer([](const PeerRequest&) { return text_answer(200, "1\n"); });
  for (auto [user, pw] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"bob\r\nX-Evil: 1", std::nullopt}, {"bob", std::string("pw\nX: 1")}, {"bob", std::string("a\0b", 3)}}) {
    auto c = open(peer.port(), user, pw);
    ASSERT_FALSE(c);
    ASSERT_TRUE(std::holds_alternative<AppError::Connection>(c.error().value));
    EXPECT_EQ(std::get<AppError::Connection>(c.error().value).message, ch::kLineBreakInCredentials);
    EXPECT_FALSE(std::get<AppError::Connection>(c.error().value).retriable);
  }
  // A jump host's stream cannot carry this driver's own HTTP connections.
  struct NeverOpened final : TunnelStream {
    Answer<OwnedFd> open_socket() override { co_return err(AppError::internal("opened")); }
    Answer<LocalEndpoint> open_endpoint(std::string) override { co_return err(AppError::internal("opened")); }
  };
  auto config = std::make_shared<qv::ConnectionConfig>();
  config->kind = qv::DbKind::Clickhouse;
  config->host = "127.0.0.1";
  config->port = static_cast<std::uint16_t>(peer.port());
  config->username = "default";
  ConnectRequest req;
  req.config = config;
  Transport through{std::make_unique<NeverOpened>(), nullptr};
  auto tunnelled = qvtest::run_on(rt, driver->open_connection(req, std::move(through)));
  ASSERT_FALSE(tunnelled);
  ASSERT_TRUE(std::holds_alternative<AppError::Tunnel>(tunnelled.error().value));
  EXPECT_EQ(std::get<AppError::Tunnel>(tunnelled.error().value).message, ch::kThroughJumpHost);
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(ChPeerTest, StatementsTravelAsWrittenUnderTheirOwnQueryIds) {
  HttpPeer peer(answering(
      [](const PeerRequest&, const std::string&) { return text_answer(200, "[\"q\"]\n[\"String\"]\n[\"?\"]\n"); }));
  auto c = open(peer.port());
  ASSERT_TRUE(c);
  auto a = run(**c, "select '?' as q", "r-1");
  auto b = run(**c, "select '??' as q", "r'2");
  ASSERT_EQ(a.size(), 2u);
  ASSERT_TRUE(a[0]);
  EXPECT_EQ(std::get<ChunkItem>(*a[0]).chunk.rows[0][0], "?");
  EXPECT_TRUE(std::holds_alternative<EndItem>(*a[1]));
  auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].body, "select '?' as q");
  EXPECT_EQ(seen[1].param("query_id"), "quorvantel-r-1");
  EXPECT_EQ(seen[1].param("default_format"), "JSONCompactEachRowWithNamesAndTypes");
  EXPECT_EQ(seen[2].body, "select '??' as q");
  EXPECT_EQ(seen[2].param("query_id"), "quorvantel-r'2");
}

TEST_F(ChPeerTest, AnExceptionAfterRowsEndsTheStatementAsAQueryError) {
  HttpPeer peer(answering([](const PeerRequest&, const std::string&) {
    PeerAnswer a;
    std::string rows = "[\"n\"]\n[\"UInt64\"]\n";
    for (int i = 0; i < 600; ++i) rows += "[\"" + std::to_string(i) + "\"]\n";
    a.pieces = {rows,
                "Code: 395. DB::Exception: Value passed to 'throwIf' function is non-zero: while executing "
                "'FUNCTION throwIf(...)'. (FUNCTION_THROW_IF_VALUE_IS_NON_ZERO)\n"};
    return a;
  }));
  auto c = open(peer.port());
  ASSERT_TRUE(c);
  auto items = run(**c, "select throwIf(number = 600) from numbers(1000)", "r3");
  ASSERT_FALSE(items.empty());
  auto& last = items.back();
  ASSERT_FALSE(last);
  ASSERT_TRUE(std::holds_alternative<AppError::Query>(last.error().value));
  EXPECT_NE(std::get<AppError::Query>(last.error().value).message.find("Code: 395"), std::string::npos);
  for (std::size_t i = 0; i + 1 < items.size(); ++i) EXPECT_FALSE(std::holds_alternative<EndItem>(*items[i]));
}

TEST_F(ChPeerTest, ACancelKillsTheQueryOnceOnTheServerAndEndsCancelled) {
  std::promise<void> killed;
  auto killed_future = killed.get_future().share();
  HttpPeer peer(answering([&](const PeerRequest&, const std::string& q) {
    if (q.starts_with("kill query")) {
      killed.set_value();
      return text_answer(200, "");
    }
    PeerAnswer a;
    a.headers = {{"X-ClickHouse-Exception-Tag", "T1"}};
    a.stream = [killed_future](qv::testing::PeerWriter& w) {
      std::string rows = "[\"number\"]\n[\"UInt64\"]\n";
      for (int i = 0; i < 600; ++i) rows += "[\"" + std::to_string(i) + "\"]\n";
      w.piece(rows);
      killed_future.wait();
      w.piece(
          "__exception__\r\nT1\r\nCode: 394. DB::Exception: Query was cancelled. (QUERY_WAS_CANCELLED)\n70 T1\r\n"
          "__exception__\r\n");
    };
    return a;
  }));
  auto c = open(peer.port());
  ASSERT_TRUE(c);
  qv::rt::CancelSignal cancel;
  StatementRequest r{"req-9", StatementSource{StatementSource::Sql{"select number from system.numbers"}}, cancel,
                     false};
  auto stream = qvtest::run_on(rt, (*c)->execute_query(r));
  ASSERT_TRUE(stream);
  auto first = qvtest::run_on(rt, (*stream)->next());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(std::get<ChunkItem>(**first).chunk.rows.size(), 600u);
  cancel.cancel();
  auto last = qvtest::run_on(rt, (*stream)->next());
  ASSERT_TRUE(last);
  ASSERT_FALSE(*last);
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(last->error().value));
  EXPECT_FALSE(qvtest::run_on(rt, (*stream)->next()));
  int kills = 0;
  for (auto& q : peer.requests()) {
    if (q.body.starts_with("kill query")) {
      ++kills;
      EXPECT_EQ(q.body, "kill query where query_id = 'quorvantel-req-9' sync");
    }
  }
  EXPECT_EQ(kills, 1);
}

TEST_F(ChPeerTest, ACancelWhoseKillMissesStillEndsCancelled) {
  // The server answers the kill yet the statement's body runs on to a
  // successful end.
  std::promise<void> killed;
  auto killed_future = killed.get_future().share();
  HttpPeer peer(answering([&](const PeerRequest&, const std::string& q) {
    if (q.starts_with("kill query")) {
      killed.set_value();
      return text_answer(200, "");
    }
    PeerAnswer a;
    a.stream = [killed_future](qv::testing::PeerWriter& w) {
      std::string rows = "[\"number\"]\n[\"UInt64\"]\n";
      for (int i = 0; i < 600; ++i) rows += "[\"" + std::to_string(i) + "\"]\n";
      w.piece(rows);
      killed_future.wait();
      w.piece("[\"600\"]\n");
    };
    return a;
  }));
  auto c = open(peer.port());
  ASSERT_TRUE(c);
  qv::rt::CancelSignal cancel;
  StatementRequest r{"req-10", StatementSource{StatementSource::Sql{"select number from numbers(601)"}}, cancel, false};
  auto stream = qvtest::run_on(rt, (*c)->execute_query(r));
  ASSERT_TRUE(stream);
  auto first = qvtest::run_on(rt, (*stream)->next());
  ASSERT_TRUE(first && *first);
  cancel.cancel();
  std::vector<qv::Result<ResultItem, AppError>> rest;
  while (auto item = qvtest::run_on(rt, (*stream)->next())) rest.push_back(std::move(*item));
  ASSERT_EQ(rest.size(), 1u);
  ASSERT_FALSE(rest[0]);
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(rest[0].error().value));
}

TEST_F(ChPeerTest, ACancelRaisedBeforehandSendsNothing) {
  HttpPeer peer(answering([](const PeerRequest&, const std::string&) { return text_answer(200, ""); }));
  auto c = open(peer.port());
  ASSERT_TRUE(c);
  qv::rt::CancelSignal cancel;
  cancel.cancel();
  auto items = run(**c, "select 1", "r5", cancel);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(items[0].error().value));
  StatementRequest node{"r6", StatementSource{StatementSource::Node{qv::ObjectPath{{"d", "t"}}}}, {}, false};
  auto s = qvtest::run_on(rt, (*c)->execute_query(node));
  ASSERT_TRUE(s);
  auto item = qvtest::run_on(rt, (*s)->next());
  ASSERT_TRUE(item && !*item);
  EXPECT_EQ(std::get<AppError::Internal>(item->error().value).message, ch::kNodeByPath);
  EXPECT_EQ(peer.requests().size(), 1u);
}

TEST_F(ChPeerTest, CatalogueParametersTravelEscapedInAForm) {
  HttpPeer peer(answering(
      [](const PeerRequest&, const std::string&) { return text_answer(200, "[\"d\", \"a_b\", \"MergeTree\"]\n"); }));
  auto c = open(peer.port());
  ASSERT_TRUE(c);
  auto hits = qvtest::run_on(rt, (*c)->search("A_B'\\", 7));
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].qualified, "`d`.`a_b`");
  auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_EQ(seen[1].form.size(), 3u);
  EXPECT_EQ(seen[1].form[0].first, "query");
  EXPECT_EQ(seen[1].form[0].second, ch::sql::kSearch);
  EXPECT_EQ(seen[1].form[1], (std::pair<std::string, std::string>{"param_needle", "%a\\\\_b\\'\\\\\\\\%"}));
  EXPECT_EQ(seen[1].form[2], (std::pair<std::string, std::string>{"param_cap", "7"}));
  EXPECT_EQ(seen[1].param("default_format"), "JSONCompactEachRow");
}

TEST_F(ChPeerTest, ADatabaseDumpReadsTheColumnsOnce) {
  HttpPeer peer(answering([](const PeerRequest&, const std::string& q) {
    if (q == ch::sql::kDumpTables) return text_answer(200, "[\"t1\"]\n[\"t2\"]\n");
    if (q == ch::sql::kShowCreate) return text_answer(200, "[\"CREATE TABLE d.t\"]\n");
    if (q == ch::sql::kSnapshotColumns)
      return text_answer(200,
                         "[\"t1\", \"a\", \"UInt8\", \"\", \"1\"]\n[\"t2\", \"b\", \"UInt8\", \"\", \"1\"]\n"
                         "[\"t2\", \"c\", \"UInt8\", \"\", \"2\"]\n");
    return text_answer(500, "Code: 62. unexpected statement");
  }));
  auto c = open(peer.port());
  ASSERT_TRUE(c);
  auto plan = qvtest::run_on(rt, (*c)->dump_plan(qv::ObjectPath{{"d"}}));
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->relations.size(), 2u);
  EXPECT_EQ(plan->relations[0].select, "select toString(`t1`.`a`) as `a` from `d`.`t1`");
  EXPECT_EQ(plan->relations[1].select, "select toString(`t2`.`b`) as `b`, toString(`t2`.`c`) as `c` from `d`.`t2`");
  int column_reads = 0;
  for (auto& r : peer.requests())
    if (r.field("query") == std::string(ch::sql::kSnapshotColumns)) ++column_reads;
  EXPECT_EQ(column_reads, 1);
}

TEST_F(ChPeerTest, HttpsVerifiesAgainstTheChosenCa) {
  qvtest::TempDir dir("chtls");
  auto certs = qv::testing::make_test_certs(dir.path.string());
  if (!certs) GTEST_SKIP() << "the openssl tool is missing";
  HttpPeer peer([](const PeerRequest&) { return text_answer(200, "1\n"); }, certs);
  auto good = open(peer.port(), "default", std::nullopt, qv::TlsMode{qv::TlsMode::Verify{certs->ca}}, "localhost");
  ASSERT_TRUE(good) << "verify with the test CA";
  auto bad = open(peer.port(), "default", std::nullopt, qv::TlsMode{qv::TlsMode::Verify{certs->wrong_ca}}, "localhost");
  ASSERT_FALSE(bad);
  ASSERT_TRUE(std::holds_alternative<AppError::Connection>(bad.error().value));
  EXPECT_EQ(std::get<AppError::Connection>(bad.error().value).message,
            "the server's certificate was refused: unable to get local issuer certificate");
  auto plain = open(peer.port(), "default", std::nullopt, qv::TlsMode{}, "localhost");
  ASSERT_FALSE(plain);
  EXPECT_TRUE(std::holds_alternative<AppError::Connection>(plain.error().value));
}

TEST_F(ChPeerTest, AnUnreachableServerIsARetriableConnectionError) {
  int port;
  {
    HttpPeer gone([](const PeerRequest&) { return PeerAnswer{}; });
    port = gone.port();
  }
  auto c = open(port);
  ASSERT_FALSE(c);
  ASSERT_TRUE(std::holds_alternative<AppError::Connection>(c.error().value));
  EXPECT_TRUE(std::get<AppError::Connection>(c.error().value).retriable);
}

// A reply cut anywhere (inside its status line, its headers, its chunked
// body) is the connection's failure, worth trying again: never a statement
// that ran and matched nothing, nor the server's refusal; the opening's
// probe likewise.
TEST_F(ChPeerTest, AReplyCutAnywhereIsTheConnectionsFailure) {
  HttpPeer peer([](const PeerRequest& r) {
    // The headers a server sends with a statement's rows.
    PeerAnswer a = text_answer(200, r.param("query_id") ? "[\"1\"]\n[\"UInt8\"]\n[1]\n" : "1\n");
    a.headers = {{"Content-Type", "text/plain; charset=UTF-8"},
                 {"X-ClickHouse-Server-Display-Name", "ch-1"},
                 {"X-ClickHouse-Query-Id", r.param("query_id").value_or("probe")},
                 {"X-ClickHouse-Format", "JSONCompactEachRowWithNamesAndTypes"},
                 {"X-ClickHouse-Timezone", "UTC"},
                 {"X-ClickHouse-Summary", R"({"read_rows":"1","read_bytes":"1","elapsed_ns":"412"})"}};
    return a;
  });
  qv::testing::CuttingProxy proxy(peer.port());
  auto c = open(proxy.port());
  ASSERT_TRUE(c);
  int n = 0;
  EXPECT_EQ(qv::driver::testing::cuts_not_lost(proxy, "query_id=",
                                               [&] {
                                                 auto items = run(**c, "select 1", "cut-" + std::to_string(++n));
                                                 return qv::driver::testing::ending_error(items);
                                               }),
            std::vector<std::string>{});
  EXPECT_EQ(qv::driver::testing::cuts_not_lost(proxy, "select 1",
                                               [&] { return qv::driver::testing::failure_of(open(proxy.port())); }),
            std::vector<std::string>{});
}

// A statement the server read on a kept-alive connection, whose reply never
// came, may have run there: it reaches the server once and ends as the
// connection's failure, worth trying again, for the person to run again if
// they will. A catalogue read met alike is asked again unseen.
TEST_F(ChPeerTest, AStatementWhoseReplyNeverCameIsNotSentAgain) {
  HttpPeer peer(answering([](const PeerRequest&, const std::string& query) {
    return text_answer(200, query.find("system.databases") != std::string::npos ? "[\"default\",\"yes\"]\n" : "");
  }));
  qv::testing::CuttingProxy proxy(peer.port());
  auto c = open(proxy.port());
  ASSERT_TRUE(c);
  proxy.drop_once_on_kept("system.databases");
  auto databases = qvtest::run_on(rt, (*c)->children(qv::ObjectPath{}, false));
  ASSERT_TRUE(databases) << display_app_error(databases.error());
  EXPECT_EQ(databases->size(), 1u);
  EXPECT_EQ(qv::driver::testing::sent_once_when_unanswered(
                proxy, peer, "insert into t",
                [&] { return qv::driver::testing::ending_error(run(**c, "insert into t values (1)", "w-1")); }),
            std::vector<std::string>{});
}

}  // namespace
