// The driver against a scripted coordinator on loopback: the probe and its
// headers, the refusals that send nothing, paged statements, cancel, the
// cut of long cells and the catalogue's statements.
#include <gtest/gtest.h>

#include <future>

#include "qv/driver-trino/trino.h"
#include "qv/driver/testing/cut_replies.h"
#include "qv/driver/testing/stream_kit.h"
#include "qv/driver/testing/wide_rows.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/http_peer.h"
#include "qv/testing/run_on.h"
#include "qv/testing/trino_coordinator_peer.h"
#include "qv/testing/test_support.h"

namespace {

using namespace qv::driver;
using qv::AppError;
using qv::testing::HttpPeer;
using qv::testing::PeerAnswer;
using qv::testing::PeerRequest;
namespace tr = qv::driver::trino;

std::string trino_msg(const AppError& e) {
  return std::visit(
      [](const auto& v) -> std::string {
        if constexpr (requires { v.message; }) return v.message;
        else return {};
      },
      e.value);
}
bool trino_retriable(const AppError& e) {
  auto* c = std::get_if<AppError::Connection>(&e.value);
  return c && c->retriable;
}

PeerAnswer trino_answer(int status, std::string body) {
  PeerAnswer a;
  a.status = status;
  a.pieces = {std::move(body)};
  return a;
}

struct TrinoPeerTest : ::testing::Test {
  qv::rt::Runtime rt;
  std::shared_ptr<DatabaseDriver> driver;
  // Every request after the probe: statement body (POST) or path (GET,
  // DELETE) -> answer.
  std::function<PeerAnswer(const PeerRequest&)> script = [](const PeerRequest&) {
    return trino_answer(200, R"({"id":"q"})");
  };
  std::optional<HttpPeer> peer;
  // Another port than the peer's to open against.
  std::optional<int> target_port;
  std::chrono::seconds connect_timeout{10};
  void SetUp() override {
    rt.start();
    driver = tr::make_trino_driver(rt);
    peer.emplace([this](const PeerRequest& r) {
      if (r.method == "POST" && r.body == "select 1") return trino_answer(200, R"({"id":"probe","nextUri":null})");
      return script(r);
    });
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(peer->port()); }
  qv::Result<std::unique_ptr<DriverConnection>, AppError> open(std::string host = "127.0.0.1",
                                                               std::optional<std::string> password = "s3cret",
                                                               qv::TlsMode tls = {}, std::string user = "ana") {
    auto config = std::make_shared<qv::ConnectionConfig>();
    config->kind = qv::DbKind::Trino;
    config->host = std::move(host);
    config->port = static_cast<std::uint16_t>(target_port ? *target_port : peer->port());
    config->username = std::move(user);
    config->database = "hive";
    config->tls = std::move(tls);
    ConnectRequest req;
    req.config = config;
    req.application_name = "quorvantel work";
    req.connect_timeout = connect_timeout;
    if (password) req.password.emplace(*password);
    return qvtest::run_on(rt, driver->open_connection(req, std::nullopt));
  }
  // Opens through `proxy`, where "select n from t" answers two pages, the
  // second followed through the proxy too, and a statement that begins
  // "insert" writes one row.
  void through(const qv::testing::CuttingProxy& proxy) {
    target_port = proxy.port();
    script = [port = proxy.port()](const PeerRequest& r) {
      if (r.method == "POST" && r.body.starts_with("insert"))
        return trino_answer(200, R"({"id":"w","updateType":"INSERT","updateCount":1})");
      if (r.method == "POST")
        return trino_answer(200, R"({"id":"q","columns":[{"name":"n","type":"integer"}],"data":[[1]],)"
                                 R"("nextUri":"http://127.0.0.1:)" +
                                     std::to_string(port) + "/v1/statement/q/2\"}");
      return trino_answer(200, R"({"id":"q","data":[[2]]})");
    };
  }
  qv::driver::testing::Items drain(std::unique_ptr<ResultStream>& s) {
    return qv::driver::testing::drain_items(rt, *s);
  }
  std::vector<qv::Result<ResultItem, AppError>> run(DriverConnection& c, std::string sql,
                                                    qv::rt::CancelSignal cancel = {}) {
    StatementRequest r{"r1", StatementSource{StatementSource::Sql{std::move(sql)}}, cancel, false};
    auto s = qvtest::run_on(rt, c.execute_query(r));
    EXPECT_TRUE(s);
    if (!s) return {};
    return drain(*s);
  }
};

TEST_F(TrinoPeerTest, ProbeCarriesTheHeadersAndBasicAuthentication) {
  auto c = open();
  ASSERT_TRUE(c) << trino_msg(c.error());
  auto probe = peer->requests().at(0);
  EXPECT_EQ(probe.method, "POST");
  EXPECT_EQ(probe.path, "/v1/statement");
  EXPECT_EQ(probe.header("X-Trino-User"), "ana");
  EXPECT_EQ(probe.header("X-Trino-Catalog"), "hive");
  EXPECT_EQ(probe.header("X-Trino-Schema"), "default");
  EXPECT_EQ(probe.header("Authorization"), "Basic " + tr::base64("ana:s3cret"));
  EXPECT_EQ(peer->requests().size(), 1u);
}

TEST_F(TrinoPeerTest, EveryRequestCarriesTheStatementHeadersAndNoContentType) {
  script = [this](const PeerRequest& r) {
    if (r.method == "POST") return trino_answer(200, R"({"id":"q","nextUri":")" + base() + "/v1/statement/q/2\"}");
    return trino_answer(200, R"({"id":"q","data":[[1]]})");
  };
  auto c = open();
  ASSERT_TRUE(c) << trino_msg(c.error());
  auto items = run(**c, "select n from t");
  ASSERT_EQ(items.size(), 2u);
  auto requests = peer->requests();
  ASSERT_EQ(requests.size(), 3u);  // the probe, the statement and its second page
  const std::vector<std::string> statement_headers = {"X-Trino-User", "X-Trino-Catalog", "X-Trino-Schema",
                                                      "Authorization"};
  for (auto& r : requests) {
    std::vector<std::string> names;
    for (auto& [name, value] : r.headers)
      if (name != "Host" && name != "Accept" && name != "Content-Length") names.push_back(name);
    EXPECT_EQ(names, statement_headers) << r.method << " " << r.path;
    EXPECT_EQ(r.header("Content-Type"), std::nullopt) << r.method << " " << r.path;
  }
  EXPECT_EQ(requests[1].body, "select n from t");
}

TEST_F(TrinoPeerTest, ABodyBrokenAfterItsHeadersIsItsOwnFailure) {
  // The probe's body, the statement's first page and a followed page, each
  // cut after ten bytes: a connection lost mid-reply, which fails the
  // opening or the statement as the connection's failure, retriable.
  struct Case {
    const char* broken;
    std::string starts;
    bool statement;  // the statement's error item, else the opening's error
  };
  for (const Case& k : std::vector<Case>{{"probe", std::string(tr::kProbeBrokeOff), false},
                                         {"first page", std::string(tr::kPageBrokeOff), true},
                                         {"second page", std::string(tr::kPageBrokeOff), true}}) {
    SCOPED_TRACE(k.broken);
    std::string broken = k.broken;
    peer.emplace([&, this](const PeerRequest& r) {
      std::string which = r.body == "select 1" ? "probe" : r.method == "POST" ? "first page" : "second page";
      PeerAnswer a = trino_answer(
          200, R"({"id":"q","data":[[1]])" +
                   (which == "first page" ? R"(,"nextUri":")" + base() + "/v1/statement/q/2\"" : "") + "}");
      if (which == broken) a.cut_after = 10;
      return a;
    });
    auto c = open();
    if (!k.statement) {
      ASSERT_FALSE(c);
      EXPECT_TRUE(trino_msg(c.error()).starts_with(k.starts)) << trino_msg(c.error());
      EXPECT_TRUE(trino_retriable(c.error()));
      continue;
    }
    ASSERT_TRUE(c) << trino_msg(c.error());
    auto items = run(**c, "select n from t");
    ASSERT_EQ(items.size(), 1u);
    auto* lost = std::get_if<AppError::Connection>(&items[0].error().value);
    ASSERT_TRUE(lost) << qv::display_app_error(items[0].error());
    EXPECT_TRUE(lost->message.starts_with(k.starts)) << lost->message;
    EXPECT_GT(lost->message.size(), k.starts.size());
    EXPECT_TRUE(lost->retriable);
  }
}

// A reply cut anywhere (inside its status line, its headers, its chunked
// body), to the statement, to a page it follows or to the opening's probe,
// is the connection's failure, worth trying again: never a page, nor the
// coordinator's refusal of the statement.
TEST_F(TrinoPeerTest, AReplyCutAnywhereIsTheConnectionsFailure) {
  qv::testing::CuttingProxy proxy(peer->port());
  through(proxy);
  auto c = open();
  ASSERT_TRUE(c) << trino_msg(c.error());
  auto statement = [&] { return qv::driver::testing::ending_error(run(**c, "select n from t")); };
  EXPECT_EQ(qv::driver::testing::cuts_not_lost(proxy, "select n from t", statement), std::vector<std::string>{});
  EXPECT_EQ(qv::driver::testing::cuts_not_lost(proxy, "/v1/statement/q/2", statement), std::vector<std::string>{});
  EXPECT_EQ(
      qv::driver::testing::cuts_not_lost(proxy, "select 1", [&] { return qv::driver::testing::failure_of(open()); }),
      std::vector<std::string>{});
}

// A statement the coordinator read on a kept-alive connection, whose reply
// never came, may have run there: it reaches the coordinator once and ends
// as the connection's failure, worth trying again, for the person to run
// again if they will. A page it follows, met alike, is asked for again
// unseen, and no row is lost or doubled.
TEST_F(TrinoPeerTest, AStatementWhoseReplyNeverCameIsNotSentAgain) {
  qv::testing::CuttingProxy proxy(peer->port());
  through(proxy);
  auto c = open();
  ASSERT_TRUE(c) << trino_msg(c.error());
  proxy.drop_once_on_kept("/v1/statement/q/2");
  auto pages = run(**c, "select n from t");
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_TRUE(pages[0]) << qv::display_app_error(pages[0].error());
  EXPECT_EQ(std::get<ChunkItem>(*pages[0]).chunk.rows, (std::vector<qv::Row>{qv::Row{"1"}, qv::Row{"2"}}));
  EXPECT_EQ(qv::driver::testing::sent_once_when_unanswered(
                proxy, *peer, "insert into t",
                [&] { return qv::driver::testing::ending_error(run(**c, "insert into t values (1)")); }),
            std::vector<std::string>{});
}

// A page whose reply broke off inside its status line, on a connection kept
// alive from the reply before, is asked for again on a fresh connection; a
// coordinator answers a page by the token in its address, so the same page
// comes again, and the rows come whole and in order: none skipped, none
// doubled. The first page (the one the queued answer points to), one in
// the middle and the last are met so in turn.
TEST_F(TrinoPeerTest, APageCutInItsStatusLineIsAskedAgainAndNoRowIsLostOrDoubled) {
  struct Case {
    const char* page;
    const char* marker;  // in the request line of that page alone
  };
  for (const Case& k :
       {Case{"the first page", "/queued/"}, Case{"a middle page", "/y2/2 "}, Case{"the last page", "/y3/3 "}}) {
    SCOPED_TRACE(k.page);
    qv::testing::TrinoCoordinator coordinator;  // 1234 rows in pages of 500
    qv::testing::CuttingProxy proxy(coordinator.port());
    target_port = proxy.port();
    auto c = open();
    ASSERT_TRUE(c) << trino_msg(c.error());
    proxy.cut_once_on_kept(k.marker, 9);  // "HTTP/1.1 " and no more
    auto items = run(**c, "select n, name from numbers");
    // The cut came, on that page, and the page was asked for twice.
    EXPECT_EQ(proxy.kept(), "HTTP/1.1 ");
    const std::string path = std::string(k.marker).substr(0, std::string(k.marker).find(' '));
    std::size_t asked = 0;
    for (const auto& r : coordinator.requests()) asked += r.method == "GET" && r.path.find(path) != std::string::npos;
    EXPECT_EQ(asked, 2u);
    std::vector<qv::Row> rows;
    for (auto& item : items) {
      ASSERT_TRUE(item) << qv::display_app_error(item.error());
      if (auto* chunk = std::get_if<ChunkItem>(&*item))
        rows.insert(rows.end(), chunk->chunk.rows.begin(), chunk->chunk.rows.end());
    }
    ASSERT_FALSE(items.empty());
    EXPECT_TRUE(std::holds_alternative<EndItem>(*items.back()));
    ASSERT_EQ(rows.size(), 1234u);
    for (std::size_t i = 0; i < rows.size(); ++i)
      ASSERT_EQ(rows[i], (qv::Row{std::to_string(i), "name " + std::to_string(i)})) << "row " << i;
  }
}

TEST_F(TrinoPeerTest, ACoordinatorThatNeverAcceptsFailsAtTheConnectTimeOut) {
  qv::testing::UnansweredAddress silent;
  target_port = silent.port();
  connect_timeout = std::chrono::seconds(1);
  auto c = open();
  ASSERT_FALSE(c);
  ASSERT_TRUE(std::holds_alternative<AppError::Connection>(c.error().value)) << trino_msg(c.error());
  EXPECT_TRUE(trino_retriable(c.error()));
  EXPECT_EQ(trino_msg(c.error()), "no connection to 127.0.0.1 port " + std::to_string(silent.port()) +
                                      " was made within the connect time-out of 1000 ms");
}

TEST_F(TrinoPeerTest, OpeningFailuresAreToldApart) {
  struct Case {
    std::string body;
    int status;
    std::string starts;
    bool password_needed;
  };
  for (const Case& k : std::vector<Case>{
           {"denied", 401, "", true},
           {"<html>hello</html>", 200, "something answered on that address and it was not a Trino: ", false},
           {R"({"x":1})", 200,
            "something answered on that address and it was not a Trino: the response carried no "
            "statement identifier",
            false},
           {R"({"id":1} {"id":2})", 200, "something answered on that address and it was not a Trino: ", false},
       }) {
    peer.emplace([&](const PeerRequest&) { return trino_answer(k.status, k.body); });
    auto c = open();
    ASSERT_FALSE(c) << k.body;
    if (k.password_needed) {
      EXPECT_TRUE(std::holds_alternative<AppError::PasswordNeeded>(c.error().value)) << k.body;
    } else {
      EXPECT_TRUE(trino_msg(c.error()).starts_with(k.starts)) << trino_msg(c.error());
      EXPECT_FALSE(trino_retriable(c.error()));
    }
  }
  // A 503 may pass: the coordinator may be starting.
  peer.emplace([](const PeerRequest&) { return trino_answer(503, "<html>busy</html>"); });
  auto busy = open();
  ASSERT_FALSE(busy);
  EXPECT_TRUE(trino_retriable(busy.error()));
}

TEST_F(TrinoPeerTest, HttpsTrustFollowsTheModeAndTheHost) {
  qvtest::TempDir dir("trino-tls");
  auto certs = qv::testing::make_test_certs(dir.path.string());
  if (!certs) GTEST_SKIP() << "the openssl tool is missing";
  peer.emplace([](const PeerRequest&) { return trino_answer(200, R"({"id":"probe"})"); }, certs);
  const std::string refused = "the server's certificate was refused: ";
  EXPECT_TRUE(open("localhost", "s3cret", qv::TlsMode{qv::TlsMode::Verify{certs->ca}}));
  EXPECT_TRUE(open("localhost", "s3cret", qv::TlsMode{qv::TlsMode::Encrypt{}}));
  auto wrong = open("localhost", "s3cret", qv::TlsMode{qv::TlsMode::Verify{certs->wrong_ca}});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(trino_msg(wrong.error()).starts_with(refused)) << trino_msg(wrong.error());
  // "https://" with encryption off speaks TLS and trusts the machine's
  // store, which does not know the test's CA.
  auto by_host = open("HTTPS://localhost", "s3cret", qv::TlsMode{});
  ASSERT_FALSE(by_host);
  EXPECT_TRUE(trino_msg(by_host.error()).starts_with(refused)) << trino_msg(by_host.error());
  EXPECT_EQ(peer->requests().size(), 2u);
}

TEST_F(TrinoPeerTest, RefusalsBeforeSendingLeaveThePeerUntouched) {
  qv::TlsMode encrypt;
  encrypt.value = qv::TlsMode::Encrypt{};
  auto http_encrypt = open("http://127.0.0.1", "s3cret", encrypt);
  ASSERT_FALSE(http_encrypt);
  EXPECT_EQ(trino_msg(http_encrypt.error()), tr::kHttpWhileEncrypting);
  // A password in clear to a host that is not loopback.
  auto clear = open("coordinator", "s3cret");
  ASSERT_FALSE(clear);
  EXPECT_EQ(trino_msg(clear.error()), tr::kPasswordInClear);
  EXPECT_FALSE(trino_retriable(clear.error()));
  // A port inside the host makes an address that does not parse.
  auto ported = open("127.0.0.1:9000", std::nullopt);
  ASSERT_FALSE(ported);
  EXPECT_FALSE(trino_retriable(ported.error()));
  // A control character in a header value.
  auto bent = open("127.0.0.1", std::nullopt, {}, "ana\x01");
  ASSERT_FALSE(bent);
  EXPECT_FALSE(trino_retriable(bent.error()));
  EXPECT_TRUE(peer->requests().empty());
}

TEST_F(TrinoPeerTest, PagesStreamAndTheFirstUpdateCountCompletes) {
  // Four pages of 200 rows: one chunk of 600 after the third, the rest last.
  script = [this](const PeerRequest& r) {
    int page = r.method == "POST" ? 1 : std::stoi(r.path.substr(r.path.rfind('/') + 1));
    std::string body = R"({"id":"q",)";
    if (page == 1) body += R"("columns":[{"name":"n","type":"bigint"}],)";
    if (page == 2) body += R"("updateCount":5,)";
    if (page == 4) body += R"("updateCount":7,)";
    body += R"("data":[)";
    for (int i = 0; i < 200; ++i) body += (i ? ",[" : "[") + std::to_string(page * 1000 + i) + "]";
    body += "]";
    if (page < 4) body += R"(,"nextUri":")" + base() + "/v1/statement/q/" + std::to_string(page + 1) + "\"";
    return trino_answer(200, body + "}");
  };
  auto c = open();
  ASSERT_TRUE(c);
  auto items = run(**c, "select n from t");
  ASSERT_EQ(items.size(), 3u);
  auto& first = std::get<ChunkItem>(*items[0]).chunk;
  auto& last = std::get<ChunkItem>(*items[1]).chunk;
  EXPECT_EQ(first.rows.size(), 600u);
  EXPECT_EQ(first.columns->at(0).type_name, "bigint");
  EXPECT_EQ(first.seq, 0u);
  EXPECT_EQ(last.rows.size(), 200u);
  EXPECT_FALSE(last.columns);
  EXPECT_EQ(last.seq, 1u);
  EXPECT_EQ(last.rows.back().at(0), "4199");
  EXPECT_EQ(std::get<EndItem>(*items[2]).affected, 5u);
  for (auto& r : peer->requests()) EXPECT_EQ(r.header("X-Trino-User"), "ana") << r.path;
}

// A page whose rows are wider once written than a window's socket holds
// (four values of 64 KiB of control bytes, six bytes each in JSON) comes in
// several chunks inside the page, each within the shared builder's bound.
TEST_F(TrinoPeerTest, AWidePageComesInChunksBoundedInBytes) {
  std::string value = "\"";
  for (int i = 0; i < 65536; ++i) value += "\\u0001";
  value += "\"";
  std::string body = R"({"id":"q","columns":[{"name":"a","type":"varchar"},{"name":"b","type":"varchar"},)"
                     R"({"name":"c","type":"varchar"},{"name":"d","type":"varchar"}],"data":[)";
  for (int r = 0; r < 20; ++r) body += (r ? ",[" : "[") + value + "," + value + "," + value + "," + value + "]";
  body += "]}";
  script = [body](const PeerRequest&) { return trino_answer(200, body); };
  auto c = open();
  ASSERT_TRUE(c);
  std::vector<ChunkItem> chunks;
  for (auto& item : run(**c, "select a, b, c, d from wide")) {
    ASSERT_TRUE(item) << trino_msg(item.error());
    if (auto* chunk = std::get_if<ChunkItem>(&*item)) chunks.push_back(std::move(*chunk));
  }
  qv::driver::testing::expect_wide_rows_bounded(chunks, 20, 4, std::string(65536, '\x01'));
}

TEST_F(TrinoPeerTest, NoResultGivesOneEmptyChunkAndLongCellsAreCut) {
  script = [](const PeerRequest& r) {
    if (r.body == "insert") return trino_answer(200, R"({"id":"q","updateCount":3})");
    std::string long_text(65537, 'x');
    return trino_answer(200, R"({"id":"q","columns":[{"name":"a","type":"varchar"},{"name":"b","type":"double"}],)"
                             R"("data":[[")" +
                                 long_text + R"(",1E10],[null,1.5E-7]]})");
  };
  auto c = open();
  ASSERT_TRUE(c);
  auto insert = run(**c, "insert");
  ASSERT_EQ(insert.size(), 2u);
  EXPECT_TRUE(std::get<ChunkItem>(*insert[0]).chunk.rows.empty());
  EXPECT_EQ(std::get<EndItem>(*insert[1]).affected, 3u);

  auto items = run(**c, "select");
  ASSERT_EQ(items.size(), 2u);
  auto& chunk = std::get<ChunkItem>(*items[0]);
  EXPECT_EQ(chunk.chunk.rows[0][0]->size(), 65536u);
  EXPECT_EQ(chunk.chunk.rows[0][1], "10000000000.0");
  EXPECT_EQ(chunk.chunk.rows[1][0], std::nullopt);
  EXPECT_EQ(chunk.chunk.rows[1][1], "1.5e-7");
  ASSERT_EQ(chunk.chunk.truncated.size(), 1u);
  EXPECT_EQ(chunk.chunk.truncated[0].bytes, 65537u);
  EXPECT_EQ(chunk.chunk.columns->at(1).class_, qv::ValueClass::Number);
}

TEST_F(TrinoPeerTest, CancelWhileAPageIsHeldDeletesThatPagesNext) {
  std::promise<void> asked, release;
  auto released = release.get_future().share();
  script = [&, this](const PeerRequest& r) {
    if (r.method == "DELETE") return trino_answer(204, "");
    if (r.path == "/v1/statement/q/3") {
      asked.set_value();
      released.wait();
    }
    int page = r.method == "POST" ? 1 : std::stoi(r.path.substr(r.path.rfind('/') + 1));
    return trino_answer(
        200, R"({"id":"q","data":[[1]],"nextUri":")" + base() + "/v1/statement/q/" + std::to_string(page + 1) + "\"}");
  };
  auto c = open();
  ASSERT_TRUE(c);
  qv::rt::CancelSignal cancel;
  StatementRequest r{"r1", StatementSource{StatementSource::Sql{"select slow"}}, cancel, false};
  auto s = qvtest::run_on(rt, (*c)->execute_query(r));
  ASSERT_TRUE(s);
  asked.get_future().wait();
  cancel.cancel();
  release.set_value();
  auto items = drain(*s);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(items[0].error().value));
  auto requests = peer->requests();
  ASSERT_EQ(requests.back().method, "DELETE");
  EXPECT_EQ(requests.back().path, "/v1/statement/q/4");
  EXPECT_EQ(requests.back().header("Authorization"), "Basic " + tr::base64("ana:s3cret"));
}

TEST_F(TrinoPeerTest, ANextPageElsewhereIsNeverFollowed) {
  script = [](const PeerRequest&) {
    return trino_answer(200, R"({"id":"q","data":[[1]],"nextUri":"http://127.0.0.2:1/v1/statement/q/2"})");
  };
  auto c = open();
  ASSERT_TRUE(c);
  auto items = run(**c, "select");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(trino_msg(items[0].error()), tr::kElsewhere);
  EXPECT_EQ(peer->requests().size(), 2u);  // the probe and the statement only
}

TEST_F(TrinoPeerTest, PageErrorsAndBrokenPagesEndTheStream) {
  script = [](const PeerRequest& r) {
    if (r.body == "bad")
      return trino_answer(200, R"({"id":"q","error":{"message":"no such column",)"
                               R"("errorLocation":{"lineNumber":2,"columnNumber":1}}})");
    return trino_answer(200, R"({"id":"q"}x)");
  };
  auto c = open();
  ASSERT_TRUE(c);
  auto bad = run(**c, "bad");
  ASSERT_EQ(bad.size(), 1u);
  auto* q = std::get_if<AppError::Query>(&bad[0].error().value);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->message, "no such column");
  auto unreadable = run(**c, "other");
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_TRUE(trino_msg(unreadable[0].error()).starts_with(tr::kUnreadablePage));
}

// The coordinator that trino-client also reads (scripts/peer-check): its
// pages, a failure placed in the statement and a cancel, in the shapes a
// real coordinator sends.
TEST_F(TrinoPeerTest, TheStandaloneCoordinatorPagesFailsAndCancels) {
  qv::testing::TrinoCoordinator coordinator;
  target_port = coordinator.port();
  auto c = open();
  ASSERT_TRUE(c) << trino_msg(c.error());

  auto items = run(**c, "select n, name from numbers");
  std::size_t rows = 0;
  for (auto& i : items)
    if (i && std::holds_alternative<ChunkItem>(*i)) rows += std::get<ChunkItem>(*i).chunk.rows.size();
  EXPECT_EQ(rows, 1234u);
  ASSERT_FALSE(items.empty());
  EXPECT_TRUE(items.back() && std::holds_alternative<EndItem>(*items.back()));
  EXPECT_EQ(std::get<ChunkItem>(*items[0]).chunk.columns->at(1).type_name, "varchar(2147483647)");
  EXPECT_EQ(std::get<ChunkItem>(*items[0]).chunk.rows[7][1], "name 7");

  auto failed = run(**c, "select nope");
  ASSERT_EQ(failed.size(), 1u);
  auto* q = std::get_if<AppError::Query>(&failed[0].error().value);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->message, "line 1:8: Column 'nope' cannot be resolved");
  EXPECT_EQ(q->position, 8u);

  qv::rt::CancelSignal cancel;
  StatementRequest r{"r2", StatementSource{StatementSource::Sql{"select * from slow"}}, cancel, false};
  auto s = qvtest::run_on(rt, (*c)->execute_query(r));
  ASSERT_TRUE(s);
  // Cancelled once the coordinator has been polled for the running query.
  auto polled = [&] {
    for (auto& req : coordinator.requests())
      if (req.method == "GET" && req.path.find("/executing/") != std::string::npos) return true;
    return false;
  };
  while (!polled()) std::this_thread::yield();
  cancel.cancel();
  auto ended = drain(*s);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(ended[0].error().value));
  EXPECT_EQ(coordinator.cancelled(), 1);
}

TEST_F(TrinoPeerTest, CatalogueStatementsAndClosedConnection) {
  script = [](const PeerRequest& r) {
    if (r.body == "show catalogs") return trino_answer(200, R"({"id":"q","data":[["hive"],["system"]]})");
    return trino_answer(200, R"({"id":"q","data":[["sales","eu","orders","TABLE"],["sales","eu","items","VIEW"]]})");
  };
  auto c = open();
  ASSERT_TRUE(c);
  auto catalogs = qvtest::run_on(rt, (*c)->children(qv::ObjectPath{}, false));
  ASSERT_TRUE(catalogs);
  ASSERT_EQ(catalogs->size(), 2u);
  EXPECT_EQ((*catalogs)[0].kind, qv::NodeKind::Database);
  auto hits = qvtest::run_on(rt, (*c)->search("ORD", 10));
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].qualified, "\"sales\".\"eu\".\"orders\"");
  EXPECT_EQ(peer->requests().back().body, tr::kRelationList);

  qvtest::run_on(rt, (*c)->close());
  EXPECT_TRUE((*c)->is_closed());
  StatementRequest r{"r1", StatementSource{StatementSource::Sql{"select 1"}}, {}, false};
  auto s = qvtest::run_on(rt, (*c)->execute_query(r));
  ASSERT_FALSE(s);
  EXPECT_EQ(trino_msg(s.error()), tr::kClosed);
  auto plan = qvtest::run_on(rt, (*c)->explain("select 1", false));
  ASSERT_FALSE(plan);
  EXPECT_EQ(trino_msg(plan.error()),
            "this build's Trino driver does not answer a query plan; it is absent from the driver's duties, and a "
            "caller that reached this asked without looking");
}

}  // namespace
