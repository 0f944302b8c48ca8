// The driver against a scripted service on loopback: the login request byte
// for byte, the token on every statement, rows as JSON and as Arrow, a result
// in parts, refusals, and the catalogue's statements.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "qv/driver-snowflake/snowflake.h"
#include "qv/driver/testing/cut_replies.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/http_peer.h"
#include "qv/testing/run_on.h"
#include "qv/testing/snowflake_service_peer.h"
#include "qv/core/base64.h"

namespace {

using namespace qv::driver;
using qv::AppError;
using qv::testing::HttpPeer;
using qv::testing::PeerAnswer;
using qv::testing::PeerRequest;
namespace sf = qv::driver::snowflake;

PeerAnswer sf_answer(int status, std::string body) {
  PeerAnswer a;
  a.status = status;
  a.pieces = {std::move(body)};
  return a;
}

std::string sf_sql_of(const PeerRequest& r) {
  auto v = qv::parse_json(r.body);
  const qv::Json* t = v ? v->find("sqlText") : nullptr;
  return t && t->is_string() ? t->as_string() : std::string();
}

struct SfPeerTest : ::testing::Test {
  qv::rt::Runtime rt;
  std::shared_ptr<DatabaseDriver> driver;
  std::string token = "tok-123";
  // Statement text -> reply; statements not listed answer an empty success.
  std::function<PeerAnswer(const std::string&)> statements = [](const std::string&) {
    return sf_answer(200, R"({"success":true,"data":{}})");
  };
  // Every other request; none is found by default.
  std::function<PeerAnswer(const PeerRequest&)> others = [](const PeerRequest&) { return sf_answer(404, "{}"); };
  std::optional<HttpPeer> peer;
  // Another port than the peer's to open against.
  std::optional<int> target_port;
  void SetUp() override {
    rt.start();
    driver = sf::make_snowflake_driver(rt);
    peer.emplace([this](const PeerRequest& r) {
      if (r.path == "/session/v1/login-request")
        return sf_answer(200, R"({"success":true,"data":{"token":")" + token + R"("}})");
      if (r.path == "/queries/v1/query-request") return statements(sf_sql_of(r));
      return others(r);
    });
  }
  qv::Result<std::unique_ptr<DriverConnection>, AppError> open(std::string database = "SALES DB",
                                                               std::optional<std::string> password = "pw") {
    auto config = std::make_shared<qv::ConnectionConfig>();
    config->kind = qv::DbKind::Snowflake;
    config->host = "http://127.0.0.1";
    config->port = static_cast<std::uint16_t>(target_port ? *target_port : peer->port());
    config->username = "ann";
    config->database = std::move(database);
    ConnectRequest req;
    req.config = config;
    req.application_name = "quorvantel work";
    if (password) req.password.emplace(*password);
    return qvtest::run_on(rt, driver->open_connection(req, std::nullopt));
  }
  std::vector<qv::Result<ResultItem, AppError>> run(DriverConnection& c, std::string sql) {
    StatementRequest r{"r1", StatementSource{StatementSource::Sql{std::move(sql)}}, {}, false};
    auto s = qvtest::run_on(rt, c.execute_query(r));
    EXPECT_TRUE(s);
    std::vector<qv::Result<ResultItem, AppError>> items;
    if (!s) return items;
    while (auto item = qvtest::run_on(rt, (*s)->next())) items.push_back(std::move(*item));
    return items;
  }
  std::vector<PeerRequest> queries() const {
    std::vector<PeerRequest> out;
    for (auto& r : peer->requests())
      if (r.path == "/queries/v1/query-request") out.push_back(r);
    return out;
  }
};

std::string fixture_base64() {
  std::ifstream in(std::string(QV_ARROW_FIXTURES) + "/rowset.arrows", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return qv::text::base64_text(s.str());
}

TEST_F(SfPeerTest, LoginIsByteExactAndStatementsCarryTheToken) {
  auto c = open();
  ASSERT_TRUE(c);
  auto login = peer->requests().at(0);
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(login.param("databaseName"), "SALES DB");
  EXPECT_EQ(
      login.body,
      R"({"data":{"ACCOUNT_NAME":"127.0.0.1","CLIENT_APP_ID":"quorvantel","CLIENT_ENVIRONMENT":{"APPLICATION":"quorvantel work","database":"SALES DB"},"LOGIN_NAME":"ann","PASSWORD":"pw","SESSION_PARAMETERS":{}}})");
  EXPECT_EQ(login.header("Content-Type"), "application/json");
  EXPECT_EQ(login.header("Accept"), "application/json");
  (void)run(**c, "select 1");
  auto q = queries().at(0);
  EXPECT_EQ(q.header("Authorization"), "Snowflake Token=\"tok-123\"");
  EXPECT_EQ(q.body, R"({"sqlText":"select 1"})");
  EXPECT_EQ((*c)->variant(), std::nullopt);
}

TEST_F(SfPeerTest, JsonAndArrowRowsGiveTheSameCells) {
  const std::string rowtype =
      R"("rowtype":[{"name":"N","type":"fixed","scale":2},{"name":"T","type":"text","scale":0}])";
  const std::string b64 = fixture_base64();
  statements = [&](const std::string& sql) {
    if (sql == "json")
      return sf_answer(200,
                       R"({"success":true,"data":{)" + rowtype + R"(,"rowset":[["12345","a"],["7",""],[null,null]]}})");
    return sf_answer(200, R"({"success":true,"data":{)" + rowtype + R"(,"rowsetBase64":")" + b64 + R"("}})");
  };
  auto c = open();
  ASSERT_TRUE(c);
  auto json = run(**c, "json");
  auto arrow = run(**c, "arrow");
  ASSERT_EQ(json.size(), 2u);
  ASSERT_EQ(arrow.size(), 2u);
  auto& a = std::get<ChunkItem>(*json[0]).chunk;
  auto& b = std::get<ChunkItem>(*arrow[0]).chunk;
  EXPECT_EQ(a.rows, b.rows);
  EXPECT_EQ(a.rows.at(0).at(0), "123.45");
  ASSERT_TRUE(a.columns);
  EXPECT_EQ((*a.columns)[0].type_name, "fixed(2)");
  EXPECT_EQ((*a.columns)[0].class_, qv::ValueClass::Number);
  EXPECT_TRUE(std::holds_alternative<EndItem>(*json[1]));
}

TEST_F(SfPeerTest, PartsRefusalsAndAnExpiredToken) {
  statements = [](const std::string& sql) {
    if (sql == "big") return sf_answer(200, R"({"success":true,"data":{"rowtype":[],"chunks":[{"url":"x"}]}})");
    if (sql == "select bad from t")
      return sf_answer(
          200,
          R"({"success":false,"message":"SQL compilation error: invalid identifier 'BAD'","data":{"sqlState":"42000","line":1,"pos":8}})");
    if (sql == "expired") return sf_answer(401, R"({"success":false,"code":"390112"})");
    if (sql == "cut") {
      PeerAnswer a = sf_answer(200, R"({"success":true,"data":{"rowtype":[],"rowset":[]}})");
      a.cut_after = 10;
      return a;
    }
    return sf_answer(500, "<html>proxy</html>");
  };
  auto c = open();
  ASSERT_TRUE(c);
  auto big = run(**c, "big");
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(std::get<AppError::Query>(big[0].error().value).message, sf::kInParts);
  auto bad = run(**c, "select bad from t");
  auto& q = std::get<AppError::Query>(bad.at(0).error().value);
  EXPECT_EQ(q.sqlstate, "42000");
  EXPECT_EQ(q.position, 8u);
  EXPECT_EQ(q.message, "SQL compilation error: invalid identifier 'BAD'");
  auto expired = run(**c, "expired");
  EXPECT_EQ(std::get<AppError::PasswordNeeded>(expired.at(0).error().value).message,
            "the service refused the connection with status 401");
  auto html = run(**c, "x");
  EXPECT_TRUE(std::get<AppError::Query>(html.at(0).error().value).message.starts_with(sf::kUnreadable));
  // A reply that breaks off is no refusal: the connection was lost mid-reply.
  auto cut = run(**c, "cut");
  ASSERT_EQ(cut.size(), 1u);
  const auto* lost = std::get_if<AppError::Connection>(&cut[0].error().value);
  ASSERT_NE(lost, nullptr) << qv::display_app_error(cut[0].error());
  EXPECT_TRUE(lost->message.starts_with(sf::kResultBrokeOff)) << lost->message;
  EXPECT_TRUE(lost->retriable);
}

// A reply cut anywhere (inside its status line, its headers, its chunked
// body), to a statement or to the login, is the connection's failure, worth
// trying again: never a result, nor the service's refusal.
TEST_F(SfPeerTest, AReplyCutAnywhereIsTheConnectionsFailure) {
  statements = [](const std::string&) {
    PeerAnswer a = sf_answer(
        200, R"({"success":true,"data":{"rowtype":[{"name":"N","type":"fixed","scale":0}],"rowset":[["1"],["2"]]}})");
    a.headers = {{"Content-Type", "application/json"}, {"Vary", "Accept-Encoding"}};
    return a;
  };
  qv::testing::CuttingProxy proxy(peer->port());
  target_port = proxy.port();
  auto c = open();
  ASSERT_TRUE(c) << qv::display_app_error(c.error());
  EXPECT_EQ(qv::driver::testing::cuts_not_lost(proxy, "select n",
                                               [&] { return qv::driver::testing::ending_error(run(**c, "select n")); }),
            std::vector<std::string>{});
  EXPECT_EQ(qv::driver::testing::cuts_not_lost(proxy, "login-request",
                                               [&] { return qv::driver::testing::failure_of(open()); }),
            std::vector<std::string>{});
}

TEST_F(SfPeerTest, LoginFailures) {
  struct Case {
    int status;
    std::string body;
    std::string kind;
  };
  for (const auto& k : std::vector<Case>{{401, "{}", "P"},
                                         {200, R"({"success":false,"code":"390100","message":"no"})", "P"},
                                         {503, R"({"success":false})", "C"},
                                         {200, R"({"success":true,"data":{}})", "C"},
                                         {200, "<html>", "C"}}) {
    HttpPeer p([&](const PeerRequest&) { return sf_answer(k.status, k.body); });
    auto config = std::make_shared<qv::ConnectionConfig>();
    config->kind = qv::DbKind::Snowflake;
    config->host = "http://127.0.0.1";
    config->port = static_cast<std::uint16_t>(p.port());
    ConnectRequest req;
    req.config = config;
    auto c = qvtest::run_on(rt, driver->open_connection(req, std::nullopt));
    ASSERT_FALSE(c) << k.body;
    if (k.kind == "P") EXPECT_TRUE(std::holds_alternative<AppError::PasswordNeeded>(c.error().value)) << k.body;
    else EXPECT_TRUE(std::holds_alternative<AppError::Connection>(c.error().value)) << k.body;
  }
}

TEST_F(SfPeerTest, AHostThatMakesNoAddressIsRefusedBeforeAnythingIsSent) {
  auto config = std::make_shared<qv::ConnectionConfig>();
  config->kind = qv::DbKind::Snowflake;
  config->host = "http://exa mple.com";
  config->port = 443;
  ConnectRequest req;
  req.config = config;
  auto c = qvtest::run_on(rt, driver->open_connection(req, std::nullopt));
  ASSERT_FALSE(c);
  auto* e = std::get_if<AppError::Connection>(&c.error().value);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message.rfind("that host does not make an address: ", 0), 0u) << e->message;
  EXPECT_GT(e->message.size(), std::string("that host does not make an address: ").size());
  EXPECT_FALSE(e->retriable);
}

TEST_F(SfPeerTest, ATokenWithALineBreakIsNeverSent) {
  token = "tok\\r\\nX-Injected: 1";
  auto c = open();
  ASSERT_TRUE(c);
  auto items = run(**c, "select 1");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(std::get<AppError::Connection>(items[0].error().value).message, sf::kBadHeaderValue);
  EXPECT_TRUE(queries().empty());
}

TEST_F(SfPeerTest, CatalogueStatementsAndSearch) {
  statements = [](const std::string& sql) {
    if (sql == "show databases")
      return sf_answer(
          200,
          R"({"success":true,"data":{"rowtype":[{"name":"created_on"},{"name":"name"}],"rowset":[["x","B"],["y",null],["z","A\"Q"]]}})");
    return sf_answer(200, R"({"success":true,"data":{"rowtype":[],"rowset":[]}})");
  };
  auto c = open();
  ASSERT_TRUE(c);
  auto dbs = qvtest::run_on(rt, (*c)->children(qv::ObjectPath{}, false));
  ASSERT_TRUE(dbs);
  ASSERT_EQ(dbs->size(), 2u);
  EXPECT_EQ((*dbs)[1].qualified, "\"A\"\"Q\"");
  (void)qvtest::run_on(rt, (*c)->children(qv::ObjectPath{{"A\"Q"}}, false));
  (void)qvtest::run_on(rt, (*c)->children(qv::ObjectPath{{"A\"Q", "it's\\"}}, false));
  (void)qvtest::run_on(rt, (*c)->search("msg", 0));
  auto texts = queries();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(sf_sql_of(texts[1]), "show schemas in database \"A\"\"Q\"");
  EXPECT_EQ(sf_sql_of(texts[2]),
            "select TABLE_NAME, TABLE_TYPE, ROW_COUNT, COMMENT from \"A\"\"Q\".INFORMATION_SCHEMA.TABLES where "
            "TABLE_SCHEMA = 'it''s\\\\' order by TABLE_NAME");
  EXPECT_TRUE(sf_sql_of(texts[3]).ends_with(" limit 1"));
  EXPECT_NE(sf_sql_of(texts[3]).find("from \"SALES DB\".INFORMATION_SCHEMA.TABLES"), std::string::npos);
  EXPECT_TRUE(qvtest::run_on(rt, (*c)->children(qv::ObjectPath{{"a", "b", "c", "d"}}, false))->empty());
  EXPECT_EQ(queries().size(), 4u);
  auto snap = qvtest::run_on(rt, (*c)->snapshot(qv::ObjectPath{{"a"}}));
  EXPECT_EQ(std::get<AppError::Internal>(snap.error().value).message, sf::kSnapshotPath);

  // Without a database, search asks nothing.
  auto nodb = open("");
  ASSERT_TRUE(nodb);
  EXPECT_EQ(peer->requests().back().path, "/session/v1/login-request");
  EXPECT_EQ(peer->requests().back().params.size(), 0u);
  std::size_t before = queries().size();
  EXPECT_TRUE(qvtest::run_on(rt, (*nodb)->search("x", 10))->empty());
  EXPECT_EQ(queries().size(), before);
  qvtest::run_on(rt, (*nodb)->close());
  EXPECT_EQ(std::get<AppError::Connection>(qvtest::run_on(rt, (*nodb)->children(qv::ObjectPath{}, false)).error().value)
                .message,
            sf::kClosed);
}

// Against the fake service in the shapes the service sends (the peer that
// snowflake-sdk and apache-arrow check in scripts/peer-check).
// A statement the service read on a kept-alive connection, whose reply
// never came, may have run there: it reaches the service once and ends as
// the connection's failure, worth trying again, for the person to run again
// if they will. The address of a result still to come, met alike, is asked
// for again unseen.
TEST_F(SfPeerTest, AStatementWhoseReplyNeverCameIsNotSentAgain) {
  statements = [](const std::string& sql) {
    if (sql == "call slow()")
      return sf_answer(200, R"({"code":"333334","success":true,"data":{"getResultUrl":"/queries/q1/result"}})");
    return sf_answer(200, R"({"success":true,"data":{}})");
  };
  others = [](const PeerRequest& r) {
    if (r.path != "/queries/q1/result") return sf_answer(404, "{}");
    return sf_answer(200, R"({"success":true,"data":{"rowtype":[{"name":"R","type":"text"}],"rowset":[["done"]]}})");
  };
  qv::testing::CuttingProxy proxy(peer->port());
  target_port = proxy.port();
  auto c = open();
  ASSERT_TRUE(c) << qv::display_app_error(c.error());
  proxy.drop_once_on_kept("/queries/q1/result");
  auto slow = run(**c, "call slow()");
  ASSERT_EQ(slow.size(), 2u);
  ASSERT_TRUE(slow[0]) << qv::display_app_error(slow[0].error());
  EXPECT_EQ(std::get<ChunkItem>(*slow[0]).chunk.rows, (std::vector<qv::Row>{qv::Row{"done"}}));
  EXPECT_EQ(qv::driver::testing::sent_once_when_unanswered(
                proxy, *peer, "insert into t",
                [&] { return qv::driver::testing::ending_error(run(**c, "insert into t values (1)")); }),
            std::vector<std::string>{});
}

struct SfServiceTest : ::testing::Test {
  qv::rt::Runtime rt;
  std::shared_ptr<DatabaseDriver> driver;
  qv::testing::SnowflakeService service{QV_SNOWFLAKE_ROWSET};
  void SetUp() override {
    rt.start();
    driver = sf::make_snowflake_driver(rt);
  }
  qv::Result<std::unique_ptr<DriverConnection>, AppError> open(std::string password = "pw",
                                                               std::string host = "http://127.0.0.1",
                                                               qv::TlsMode tls = qv::TlsMode{qv::TlsMode::Off{}}) {
    auto config = std::make_shared<qv::ConnectionConfig>();
    config->kind = qv::DbKind::Snowflake;
    config->host = std::move(host);
    config->tls = std::move(tls);
    config->port = static_cast<std::uint16_t>(service.port());
    config->username = "ann";
    config->database = "SALES";
    ConnectRequest req;
    req.config = config;
    req.application_name = "quorvantel work";
    req.connect_timeout = std::chrono::seconds(1);
    req.password.emplace(password);
    return qvtest::run_on(rt, driver->open_connection(req, std::nullopt));
  }
  // The rows of a statement, or its error.
  qv::Result<std::vector<Row>, AppError> rows(DriverConnection& c, std::string sql,
                                              std::vector<ColumnMeta>* columns = nullptr) {
    StatementRequest r{"r1", StatementSource{StatementSource::Sql{std::move(sql)}}, {}, false};
    auto s = qvtest::run_on(rt, c.execute_query(r));
    if (!s) return qv::err(std::move(s).error());
    std::vector<Row> out;
    while (auto item = qvtest::run_on(rt, (*s)->next())) {
      if (!*item) return qv::err(std::move(*item).error());
      if (auto* chunk = std::get_if<ChunkItem>(&**item)) {
        if (columns && chunk->chunk.columns) *columns = *chunk->chunk.columns;
        for (auto& row : chunk->chunk.rows) out.push_back(row);
      }
    }
    return out;
  }
};

TEST_F(SfServiceTest, EveryTypeReadsTheSameAsArrowAndAsJson) {
  auto c = open();
  ASSERT_TRUE(c);
  std::vector<ColumnMeta> columns;
  auto arrow = rows(**c, "select * from every_type", &columns);
  ASSERT_TRUE(arrow) << qv::display_app_error(arrow.error());
  ASSERT_TRUE(rows(**c, "alter session set query_result_format = 'json'"));
  auto json = rows(**c, "select * from every_type");
  ASSERT_TRUE(json);
  ASSERT_EQ(arrow->size(), 2u);
  ASSERT_EQ(json->size(), 2u);
  std::vector<std::string> types;
  for (const auto& m : columns) types.push_back(m.type_name);
  EXPECT_EQ(types, (std::vector<std::string>{"fixed", "fixed(2)", "real", "text", "boolean", "date", "time(9)",
                                             "timestamp_ntz(9)", "timestamp_ltz(9)", "timestamp_tz(9)",
                                             "timestamp_ntz(3)", "timestamp_tz(3)", "binary", "variant"}));
  // Every value reads alike in both forms, dates, times and timestamps
  // from the service's forms; so does the row of nulls.
  const Row want{std::string("-42"),
                 std::string("123.45"),
                 std::string("1.5"),
                 std::string("h\u00e9llo \u2603"),
                 std::string("true"),
                 std::string("2024-01-02"),
                 std::string("03:04:05.123456789"),
                 std::string("2024-01-02 03:04:05.123456789"),
                 std::string("2024-01-02 03:04:05.123456789Z"),
                 std::string("2024-01-02 05:04:05.123456789+02:00"),
                 std::string("2024-01-02 03:04:05.123"),
                 std::string("2024-01-02 05:04:05.123+02:00"),
                 std::string("DEADBEEF"),
                 std::string("{\n  \"a\": 1\n}")};
  EXPECT_EQ((*arrow)[0], want);
  EXPECT_EQ((*json)[0], want);
  EXPECT_EQ((*arrow)[1], Row(14));
  EXPECT_EQ((*json)[1], Row(14));
}

TEST_F(SfServiceTest, AStatementStillRunningIsFollowedToItsResult) {
  auto c = open();
  ASSERT_TRUE(c);
  auto slow = rows(**c, "call slow()");
  ASSERT_TRUE(slow) << qv::display_app_error(slow.error());
  EXPECT_EQ(*slow, (std::vector<Row>{Row{std::string("done")}}));
  int polls = 0;
  for (const auto& r : service.requests())
    if (r.method == "GET" && r.path.ends_with("/result")) {
      ++polls;
      EXPECT_TRUE(r.header("Authorization").value_or("").starts_with("Snowflake Token=\"ver:1-hint:1-session-token-"));
    }
  EXPECT_EQ(polls, 2);
}

TEST_F(SfServiceTest, PartsErrorsAndARefusedLoginAsTheServiceSendsThem) {
  auto refused = open("wrong");
  ASSERT_FALSE(refused);
  EXPECT_EQ(std::get<AppError::PasswordNeeded>(refused.error().value).message,
            "Incorrect username or password was specified.");
  auto c = open();
  ASSERT_TRUE(c);
  auto big = rows(**c, "select n from numbers");
  ASSERT_FALSE(big);
  EXPECT_EQ(std::get<AppError::Query>(big.error().value).message, sf::kInParts);
  auto nope = rows(**c, "select nope");
  ASSERT_FALSE(nope);
  auto& q = std::get<AppError::Query>(nope.error().value);
  EXPECT_EQ(q.sqlstate, "42000");
  EXPECT_EQ(q.position, 8u);
  EXPECT_EQ(q.message, "SQL compilation error: error line 1 at position 7\ninvalid identifier 'NOPE'");
}

// The service speaks plain HTTP, and a host that names no scheme is reached
// over https whatever the encryption switch says: the handshake is never
// answered, and the failure says what would reach it in plain HTTP, which
// is what logs in.
TEST_F(SfServiceTest, AnUnansweredHandshakeSaysWhatReachesThePortInPlainHttp) {
  const std::string head = "127.0.0.1 port " + std::to_string(service.port()) +
                           " took the connection and answered nothing to the TLS handshake within 1000 ms: that "
                           "port likely serves plain HTTP. ";
  const std::string tail = ", or give the port its TLS is served on";
  struct Case {
    std::string host;
    qv::TlsMode tls;
    std::string advice;
  };
  const Case cases[] = {
      {"127.0.0.1", qv::TlsMode{qv::TlsMode::Off{}}, "Write http:// before the host"},
      {"127.0.0.1", qv::TlsMode{qv::TlsMode::Encrypt{}},
       "Turn the connection's encryption off and write http:// before the host"},
      {"https://127.0.0.1", qv::TlsMode{qv::TlsMode::Off{}}, "Write http:// in place of https:// before the host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto failed = open("pw", c.host, c.tls);
    ASSERT_FALSE(failed);
    const auto* e = std::get_if<AppError::Connection>(&failed.error().value);
    ASSERT_NE(e, nullptr) << qv::display_app_error(failed.error());
    EXPECT_EQ(e->message, head + c.advice + tail);
    EXPECT_TRUE(e->retriable);
  }
  EXPECT_TRUE(service.requests().empty()) << "no request line ever reached the service";
  auto plain = open("pw", "http://127.0.0.1");
  ASSERT_TRUE(plain) << qv::display_app_error(plain.error());
  EXPECT_EQ(rows(**plain, "select 1").value_or(std::vector<Row>{}), (std::vector<Row>{Row{std::string("1")}}));
}

}  // namespace
