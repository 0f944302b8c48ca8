// The exit gate against a real PostgreSQL 15 started for this test program.
#include "pg_cluster.h"
#include "qv/driver-postgres/postgres.h"
#include "qv/lifecycle/exit.h"
#include "support.h"

using namespace qv;
using namespace qv::lifecycle;
using namespace qv::lifecycle::testing;
using namespace std::chrono_literals;

namespace {
const auto* g_env = ::testing::AddGlobalTestEnvironment(new pgtest::ClusterEnv("qv-lifecycle-pg"));
}  // namespace

TEST(PostgresExit, AnOpenTransactionBlocksTheCloseUntilTheGateOpens) {
  if (!pgtest::ready()) GTEST_SKIP() << pgtest::kMissing;
  auto drv = driver::postgres::make_postgres_driver(shared_runtime());
  auto cfg = std::make_shared<ConnectionConfig>();
  cfg->id = ConnectionId{"c-pg"};
  cfg->kind = DbKind::Postgres;
  cfg->host = pgtest::fact("PGT_HOST");
  cfg->port = static_cast<std::uint16_t>(std::stoi(pgtest::fact("PGT_PORT")));
  cfg->database = pgtest::fact("PGT_DATABASE");
  cfg->username = pgtest::fact("PGT_USER");
  driver::ConnectRequest req;
  req.config = cfg;
  req.application_name = "quorvantel work";
  req.connect_timeout = 60s;  // a hang guard: a loaded machine may be slow to answer
  req.password = secrets::SecretText(pgtest::fact("PGT_PASSWORD"));
  auto conn = run(drv->open_connection(req, std::nullopt));
  ASSERT_TRUE(conn.ok()) << display_app_error(conn.error());
  auto begun = run((*conn)->transaction_verb(driver::TxCommand::Begin));
  ASSERT_TRUE(begun.ok()) << display_app_error(begun.error());

  FakeSessions s(&rt::system_clock());
  s.add_connection("pg", std::move(conn).value(), true);
  s.add("idle");

  Events events;
  std::atomic<int> exits{0};
  ExitDeps deps;
  deps.runtime = &shared_runtime();
  deps.sessions = s.registry;
  deps.brokers = std::make_shared<brokers::BrokerRegistry>();
  deps.unsaved = std::make_shared<commands::UnsavedCounts>();
  deps.clock = &rt::system_clock();
  deps.emit = events.emitter();
  deps.window_exists = [](std::string_view) { return true; };
  deps.request_exit = [&](int status) {
    EXPECT_EQ(status, 0);
    exits.fetch_add(1);
  };
  rt::CancelSignal gate;
  auto watcher = start(exit_watcher(gate, deps));

  run(exit_routine(deps));
  auto ev = events.copy();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "exit-blocked");
  auto payload = parse_json(ev[0].second);
  ASSERT_TRUE(payload.ok());
  ASSERT_EQ(payload->as_array().size(), 1u);
  EXPECT_EQ(payload->as_array()[0].find("id")->as_string(), "pg");
  EXPECT_EQ(exits.load(), 0);

  gate.cancel();  // what confirm_exit does
  ASSERT_EQ(watcher.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(exits.load(), 1);
  EXPECT_TRUE(s.ids().empty());
}
