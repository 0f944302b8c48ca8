// Every password and token of the drivers that speak HTTP, and a paired
// machine's token, lives in memory that is overwritten before it goes back
// to the allocator. The test program puts itself between every piece of code
// and the allocator: while it watches, each block freed (or moved by a
// realloc) is read for the secrets before it goes. A session is opened
// against each kind's peer (each in a process of its own, so that only this
// program's side is read), asked a statement and closed; not one freed block
// may hold a secret.
//
// A program of its own: the hook is the whole program's free().
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "freed_hook.h"
#include "peer_program.h"

#include "qv/commands/machines.h"
#include "qv/core/base64.h"
#include "qv/driver-clickhouse/clickhouse.h"
#include "qv/driver-elasticsearch/elasticsearch.h"
#include "qv/driver-redis/redis.h"
#include "qv/driver-snowflake/snowflake.h"
#include "qv/driver-trino/trino.h"
#include "qv/runtime/runtime.h"
#include "qv/serve/machine_dial.h"
#include "qv/testing/clickhouse_peer.h"
#include "qv/testing/machine_peer.h"
#include "qv/testing/redis_server.h"
#include "qv/testing/run_on.h"
#include "qv/testing/test_support.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

class FreedSecrets : public ::testing::Test {
 protected:
  rt::Runtime runtime{rt::RuntimeOptions{2, 2}};
  void SetUp() override { runtime.start(); }
  void TearDown() override {
    (void)qvtest::freed::stop();
    runtime.stop();
  }

  // The texts the hook looks for in every freed block from now on. The
  // caller keeps its list (and every other copy of its own) until it has
  // stopped watching.
  void watch(const std::vector<std::string>& secrets) {
    ASSERT_LE(secrets.size(), std::size_t(qvtest::freed::kMostSecrets));
    for (const auto& s : secrets) ASSERT_LT(s.size(), 96u);
    watched = secrets;
    qvtest::freed::watch(watched);
  }
  // Stops watching; each secret found in a freed block is a failure.
  void expect_none_freed(const std::string& what) {
    const std::vector<int> found = qvtest::freed::stop();
    for (std::size_t i = 0; i < watched.size() && i < found.size(); ++i)
      EXPECT_EQ(found[i], 0) << what << ": freed blocks held " << watched[i];
  }

  std::shared_ptr<ConnectionConfig> config(DbKind kind, int port, std::string user, std::string database = "") {
    auto c = std::make_shared<ConnectionConfig>();
    c->kind = kind;
    c->host = "127.0.0.1";
    c->port = static_cast<std::uint16_t>(port);
    c->username = std::move(user);
    c->database = std::move(database);
    return c;
  }
  // Opens, runs `statement` to its end, closes and drops the connection.
  void session(driver::DatabaseDriver& drv, std::shared_ptr<ConnectionConfig> cfg, const std::string& password,
               const std::string& statement) {
    driver::ConnectRequest req;
    req.config = std::move(cfg);
    req.application_name = "quorvantel work";
    req.password = secrets::SecretText(password);
    auto opened = qvtest::run_on(runtime, drv.open_connection(req, std::nullopt));
    ASSERT_TRUE(opened) << display_app_error(opened.error());
    std::unique_ptr<driver::DriverConnection> c = std::move(*opened);
    qvtest::run_on(runtime, [&]() -> boost::asio::awaitable<void> {
      driver::StatementRequest sr{"r1", driver::StatementSource{driver::StatementSource::Sql{statement}},
                                  rt::CancelSignal(), false};
      auto stream = co_await c->execute_query(sr);
      EXPECT_TRUE(stream) << display_app_error(stream.error());
      if (!stream) co_return;
      while (auto item = co_await (*stream)->next())
        if (!*item) {
          ADD_FAILURE() << display_app_error(item->error());
          break;
        }
    }());
    qvtest::run_on(runtime, c->close());
    c.reset();
  }
  static std::string basic(const std::string& user, const std::string& password) {
    return text::base64_text(user + ":" + password);
  }

  std::vector<std::string> watched;
};

const std::string kPassword = "Qv7-freed-secret-password-9c41";

TEST_F(FreedSecrets, ClickhousePasswordGoesNowhereUnwiped) {
  auto peer = testing::ClickhousePeer::start(QV_SOURCE_DIR, kPassword);
  if (!peer) GTEST_SKIP() << testing::kChdbMissing;
  auto drv = driver::clickhouse::make_clickhouse_driver(runtime);
  auto cfg = config(DbKind::Clickhouse, peer->port(), "default");
  const std::vector<std::string> secret_texts = {kPassword};
  watch(secret_texts);
  session(*drv, cfg, kPassword, "select 1");
  expect_none_freed("clickhouse");
}

TEST_F(FreedSecrets, SearchAndTrinoBasicCredentialsGoNowhereUnwiped) {
  PeerProgram search({QV_SEARCH_PEER});
  PeerProgram trino({QV_TRINO_PEER});
  ASSERT_GT(search.port, 0);
  ASSERT_GT(trino.port, 0);
  auto es = driver::elasticsearch::make_elasticsearch_driver(runtime);
  auto tr = driver::trino::make_trino_driver(runtime);
  auto es_cfg = config(DbKind::Elasticsearch, search.port, "elastic", "logs-*");
  auto tr_cfg = config(DbKind::Trino, trino.port, "ana");
  const std::vector<std::string> secret_texts = {kPassword, basic("elastic", kPassword), basic("ana", kPassword)};
  watch(secret_texts);
  session(*es, es_cfg, kPassword, "select 1");
  session(*tr, tr_cfg, kPassword, "select 1");
  expect_none_freed("elasticsearch and trino");
}

TEST_F(FreedSecrets, SnowflakePasswordAndSessionTokensGoNowhereUnwiped) {
  PeerProgram peer({QV_SNOWFLAKE_PEER, "--user", "ann", "--password", kPassword});
  ASSERT_GT(peer.port, 0);
  auto drv = driver::snowflake::make_snowflake_driver(runtime);
  auto cfg = config(DbKind::Snowflake, peer.port, "ann", "SALES");
  cfg->host = "http://127.0.0.1";
  // The peer's tokens: "ver:1-hint:1-session-token-N" and its master token.
  const std::vector<std::string> secret_texts = {kPassword, "hint:1-session-token-", "hint:1-master-token-"};
  watch(secret_texts);
  session(*drv, cfg, kPassword, "select 1");
  expect_none_freed("snowflake");
}

// A Redis login goes in the handshake's HELLO ... AUTH: the command's words
// and the frame written to the socket are overwritten once sent, whether the
// server took the password or refused it.
TEST_F(FreedSecrets, RedisPasswordsGoNowhereUnwipedRightOrWrong) {
  static const auto* env = ::testing::AddGlobalTestEnvironment(new redistest::ServerEnv);
  (void)env;
  auto* server = redistest::server();
  if (!server) GTEST_SKIP() << redistest::kMissing;
  auto drv = driver::redis::make_redis_driver(runtime);
  auto cfg = config(DbKind::Redis, std::stoi(server->fact("RT_PORT")), "", "0");
  const std::string right = server->fact("RT_PASSWORD");
  const std::string wrong = "Qv7-freed-redis-wrong-3b7d";
  const std::vector<std::string> secret_texts = {right, wrong};
  watch(secret_texts);
  {
    driver::ConnectRequest req;
    req.config = cfg;
    req.application_name = "quorvantel work";
    req.password = secrets::SecretText(wrong);
    auto refused = qvtest::run_on(runtime, drv->open_connection(req, std::nullopt));
    EXPECT_FALSE(refused);
  }
  session(*drv, cfg, right, "PING");
  expect_none_freed("redis");
}

// The device's side of a paired machine: the token the machine answers a
// pairing with (the peer's "peer-token"), and the token sent with a request.
TEST_F(FreedSecrets, APairedMachinesTokenGoesNowhereUnwiped) {
  qvtest::MachinePeer pairing(QV_SERVE_PY, 200, 64, "paired");
  qvtest::MachinePeer machine(QV_SERVE_PY, 200, 64, "doc");
  ASSERT_TRUE(pairing.ready());
  ASSERT_TRUE(machine.ready());
  const std::string token = "Qv7-freed-machine-token-5e1a7c";
  const std::vector<std::string> secret_texts = {token, "peer-token"};
  watch(secret_texts);
  {
    serve::MachineRequest request;
    request.at = pairing.at();
    request.fingerprint = pairing.fingerprint();
    request.route = "/pair";
    request.method = "POST";
    request.body = R"({"code":"123456","name":"me"})";
    request.secret_answer = true;
    auto reply = qvtest::run_on(runtime, serve::send_to_machine(runtime, std::move(request)));
    ASSERT_TRUE(reply && reply->secret_body);
    auto paired = commands::read_paired(std::move(*reply->secret_body));
    ASSERT_TRUE(paired);
    EXPECT_TRUE(paired->second.view() == "peer-token");
  }
  {
    serve::MachineRequest request;
    request.at = machine.at();
    request.fingerprint = machine.fingerprint();
    request.token = secrets::SecretText(token);
    request.route = "/hello";
    auto reply = qvtest::run_on(runtime, serve::send_to_machine(runtime, std::move(request)));
    EXPECT_TRUE(reply);
  }
  expect_none_freed("a paired machine");
}

}  // namespace
}  // namespace qv
