// The session and statement commands against a real PostgreSQL 15 cluster
// started for this program (pg_cluster.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include <qv/testing/silent_proxy.h>
#include <qv/testing/sshd_server.h>
#include <qv/testing/test_support.h>
#include "qv/commands/tree.h"
#include "cutting_proxy.h"
#include "pg_fixture.h"
#include "qv/driver/messages.h"
#include "qv/store/history.h"
#include "qv/store/projects.h"
#include "qv/store/ui_state.h"
#include "qv/tunnel/tunnel.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class PostgresCommands : public PostgresStatementCommands {
 protected:
  // A saved connection to the cluster, its password in the vault.
  std::string save_postgres() {
    return save(R"("kind":"postgres","host":")" + pg("PGT_HOST") + R"(","port":)" + pg("PGT_PORT") +
                    R"(,"database":")" + pg("PGT_DATABASE") + R"(","username":")" + pg("PGT_USER") + "\"",
                R"({"password":")" + pg("PGT_PASSWORD") + "\"}");
  }
  std::string open_postgres() {
    std::string id = save_postgres();
    EXPECT_FALSE(id.empty());
    return open_session(id);
  }
  static std::optional<QueryOutcome> outcome_of(const shell::CallAnswer& a) {
    if (a.kind != shell::CallAnswer::Kind::Ok) {
      ADD_FAILURE() << a.refusal << write_json(a.value);
      return std::nullopt;
    }
    auto o = from_json<QueryOutcome>(a.value);
    if (!o) ADD_FAILURE() << o.error();
    return o ? std::optional<QueryOutcome>(*o) : std::nullopt;
  }
};

TEST_F(PostgresCommands, RowsStreamInAcknowledgedChunksAndTheConnectionIsRecent) {
  std::string id = save_postgres();
  std::string session = open_session(id);
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(write_json(ok("recent_connections", "{}")), "[\"" + id + "\"]");
  set_row_limit(10000);

  PendingCall run = execute(session, "select g, 'row ' || g as label from generate_series(1, 1001) g");
  ASSERT_TRUE(run.answers());
  auto outcome = outcome_of(run.get());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->rows, 1001u);
  EXPECT_FALSE(outcome->limit);
  EXPECT_EQ(outcome->request_id.value, run.request);
  ASSERT_TRUE(run.channel->settle());
  using Shapes = std::vector<std::pair<std::uint32_t, std::size_t>>;
  EXPECT_EQ(chunk_shapes(run.channel->messages()), (Shapes{{0, 500}, {1, 500}, {2, 1}}));
  // Three chunks fit inside the window of unacknowledged ones, so whether an
  // acknowledgement is answered before or after the statement is the pump's
  // choice; that each one is answered Ok is what the window relies on.
  auto acks = run.channel->acks();
  ASSERT_EQ(acks.size(), 3u);
  for (const auto& a : acks) EXPECT_EQ(a.answer.kind, shell::CallAnswer::Kind::Ok) << write_json(a.answer.value);

  // More chunks than the window of unacknowledged ones: the run can only end
  // because acknowledgements are processed while the statement runs.
  PendingCall longer = execute(session, "select g from generate_series(1, 5000) g");
  ASSERT_TRUE(longer.answers());
  outcome = outcome_of(longer.get());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->rows, 5000u);
  ASSERT_TRUE(longer.channel->settle());
  auto shapes = chunk_shapes(longer.channel->messages());
  ASSERT_EQ(shapes.size(), 10u);
  for (std::uint32_t i = 0; i < shapes.size(); ++i) EXPECT_EQ(shapes[i], std::make_pair(i, std::size_t{500}));
  acks = longer.channel->acks();
  ASSERT_EQ(acks.size(), 10u);
  for (const auto& a : acks) EXPECT_EQ(a.answer.kind, shell::CallAnswer::Kind::Ok) << write_json(a.answer.value);

  // The request is gone once answered; an acknowledgement that arrives after
  // the answer is no failure of the window's.
  auto late = call("ack_chunk", R"({"requestId":")" + run.request + R"(","seq":2})");
  EXPECT_EQ(late.kind, shell::CallAnswer::Kind::Ok) << write_json(late.value);
}

// A commit whose answer the connection lost, with the server out of reach
// afterwards, so nothing can say whether it landed (it did: the proxy cut
// after the server's answer). Whichever road the commit took, the Commit
// button or a typed commit, the history keeps its transaction out of the
// next start's settle, while an open transaction elsewhere still settles.
TEST_F(PostgresCommands, ACommitOfUnknownFateIsKeptFromTheStartUpSettle) {
  for (bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "typed commit" : "the Commit button");
    pgtest::CuttingProxy proxy(pg("PGT_HOST"), static_cast<std::uint16_t>(std::stoi(pg("PGT_PORT"))),
                               pgtest::CuttingProxy::Cut::AfterCommitAnswered, true);
    // One connection, so the first the proxy sees is the one that commits.
    Json saved = ok("save_connection",
                    R"({"draft":{"name":"t","production":false,"colour":"","access":"readWrite",)"
                    R"("shareOneConnection":true,"projectId":"default","noHistory":false,"kind":"postgres",)"
                    R"("host":"127.0.0.1","port":)" +
                        std::to_string(proxy.port()) + R"(,"database":")" + pg("PGT_DATABASE") + R"(","username":")" +
                        pg("PGT_USER") + R"("},"secrets":{"password":")" + pg("PGT_PASSWORD") + R"("}})");
    ASSERT_TRUE(saved.find("id") && saved.find("id")->is_string());
    const std::string connection = saved.find("id")->as_string();
    const std::string session = open_session(connection);
    ASSERT_FALSE(session.empty());
    ok("run_transaction", R"({"sessionId":")" + session + R"(","command":"begin"})");
    ASSERT_TRUE(run_to_end(session, "create temp table written (id int)"));
    // The rows the window wrote while the transaction was open.
    const std::string tx = typed ? "typed-tx" : "button-tx";
    for (auto [where, id] : {std::pair{connection, tx}, std::pair{std::string("elsewhere"), tx + "-elsewhere"}}) {
      HistoryEntry e;
      e.project_id.value = "default";
      e.connection_id.value = where;
      e.statement = "create temp table written (id int)";
      e.outcome = HistoryOutcome::Pending;
      e.tx_id = id;
      ASSERT_TRUE(store::record_history_entry(*store, e).ok());
    }

    std::optional<shell::CallAnswer> failed;
    if (typed) {
      PendingCall run = execute(session, "commit");
      ASSERT_TRUE(run.answers());
      failed = run.get();
    } else {
      failed = call("run_transaction", R"({"sessionId":")" + session + R"(","command":"commit"})");
    }
    ASSERT_TRUE(proxy.has_cut());
    ASSERT_NE(failed->kind, shell::CallAnswer::Kind::Ok);
    EXPECT_NE(write_json(failed->value).find(std::string(driver::msg::kCommitFateUnknown)), std::string::npos)
        << write_json(failed->value);

    auto settled = store::settle_history_left_open(*store);
    ASSERT_TRUE(settled.ok());
    EXPECT_EQ(*settled, 1u);
    HistoryFilter f;
    f.limit = 10;
    auto page = store::read_history_page(*store, f);
    ASSERT_TRUE(page.ok());
    std::vector<HistoryOutcome> outcomes;
    for (const auto& r : page->rows) outcomes.push_back(r.outcome);
    // Newest first: the other connection's row, then the commit's.
    EXPECT_EQ(outcomes, (std::vector<HistoryOutcome>{HistoryOutcome::RolledBack, HistoryOutcome::Pending}));
    ASSERT_TRUE(store::clear_history_rows(*store, std::nullopt).ok());
  }
}

// A prepared transaction outlives its session: the server keeps it for a
// commit or rollback by name, as psql finds among the prepared ones. Its
// statements were neither committed nor rolled back, so the next start leaves
// them pending, while an open transaction elsewhere still settles.
TEST_F(PostgresCommands, APreparedTransactionIsKeptFromTheStartUpSettle) {
  const std::string connection = save_postgres();
  const std::string session = open_session(connection);
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(run_to_end(session, "create table if not exists prepared_rows (a int)"));
  ok("run_transaction", R"({"sessionId":")" + session + R"(","command":"begin"})");
  ASSERT_TRUE(run_to_end(session, "insert into prepared_rows values (1)"));
  for (auto [where, id] : {std::pair{connection, std::string("prepared-tx")},
                           std::pair{std::string("elsewhere"), std::string("elsewhere-tx")}}) {
    HistoryEntry e;
    e.project_id.value = "default";
    e.connection_id.value = where;
    e.statement = "insert into prepared_rows values (1)";
    e.outcome = HistoryOutcome::Pending;
    e.tx_id = id;
    ASSERT_TRUE(store::record_history_entry(*store, e).ok());
  }
  ASSERT_TRUE(run_to_end(session, "prepare transaction 'qv_kept'"));
  EXPECT_EQ(
      pgtest::psql_superuser("-c \"select 1 / count(*) from pg_prepared_xacts where gid = 'qv_kept'\" 2>/dev/null"), 0);

  auto settled = store::settle_history_left_open(*store);
  ASSERT_TRUE(settled.ok());
  EXPECT_EQ(*settled, 1u);
  HistoryFilter f;
  f.limit = 10;
  auto page = store::read_history_page(*store, f);
  ASSERT_TRUE(page.ok());
  std::vector<HistoryOutcome> outcomes;
  for (const auto& r : page->rows) outcomes.push_back(r.outcome);
  EXPECT_EQ(outcomes, (std::vector<HistoryOutcome>{HistoryOutcome::RolledBack, HistoryOutcome::Pending}));
  EXPECT_EQ(pgtest::psql_superuser("-c \"rollback prepared 'qv_kept'\""), 0);
  ASSERT_TRUE(run_to_end(session, "drop table prepared_rows"));
  ASSERT_TRUE(store::clear_history_rows(*store, std::nullopt).ok());
}

TEST_F(PostgresCommands, CancelAnswersAtOnceAndTheSessionGoesOn) {
  std::string session = open_postgres();
  ASSERT_FALSE(session.empty());

  auto cancel_sleep = [&] {
    PendingCall sleep = execute(session, "select pg_sleep(30)");
    EXPECT_TRUE(pgtest::sleep_seen());
    cancel(sleep.request);
    // A sleep that ran its course would answer Ok, not Cancelled.
    EXPECT_TRUE(sleep.answers());
    return sleep.get();
  };

  EXPECT_EQ(kind_of(cancel_sleep()), "Cancelled");
  PendingCall one = execute(session, "select 1");
  ASSERT_TRUE(one.answers());
  auto outcome = outcome_of(one.get());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->rows, 1u);

  // Inside a transaction the cancelled statement leaves it failed.
  PendingCall begun = execute(session, "begin");
  ASSERT_TRUE(begun.answers());
  ASSERT_TRUE(outcome_of(begun.get()));
  EXPECT_EQ(kind_of(cancel_sleep()), "Cancelled");
  Json state = ok("tx_status", R"({"sessionId":")" + session + "\"}");
  const Json* s = state.find("state");
  ASSERT_TRUE(s && s->is_string()) << write_json(state);
  EXPECT_EQ(s->as_string(), "failed");

  // A request cancelled before it runs answers Cancelled without reaching the
  // server; the transaction is then rolled back and the session goes on.
  std::string early = begin(session);
  cancel(early);
  auto never = start("execute_query", statement_args(session, early, "select 1"), true);
  ASSERT_TRUE(never.answers());
  EXPECT_EQ(kind_of(never.get()), "Cancelled");
  EXPECT_TRUE(never.channel->messages().empty());
  ok("run_transaction", R"({"sessionId":")" + session + R"(","command":"rollback"})");
  state = ok("tx_status", R"({"sessionId":")" + session + "\"}");
  EXPECT_EQ(write_json(*state.find("state")), "\"idle\"");
  PendingCall again = execute(session, "select 1");
  ASSERT_TRUE(again.answers());
  EXPECT_TRUE(outcome_of(again.get()));
}

// Through a proxy that forwards the session's connections and swallows the
// cancel request, the server never hears of the cancel. The cancelled sleep
// answers Cancelled all the same, at once (one that ran its course would
// take its minute and answer Ok); the session says the statement is still
// running, as the server does. The way out, closing the session, waits for
// none of it: the server ends the old backend with the transaction it held,
// and a fresh session reads at once.
TEST_F(PostgresCommands, ACancelTheServerNeverHearsEndsItsRequestAndTheSessionCanBeLeft) {
  pgtest::CuttingProxy proxy(pg("PGT_HOST"), static_cast<std::uint16_t>(std::stoi(pg("PGT_PORT"))),
                             pgtest::CuttingProxy::Cut::Never, false, true);
  const std::string connection = save_pg_at("127.0.0.1", std::to_string(proxy.port()));
  const std::string session = open_session(connection);
  ASSERT_FALSE(session.empty());
  run_sql(session, "drop table if exists stopped_rows");
  run_sql(session, "create table stopped_rows (id int)");
  ok("run_transaction", R"({"sessionId":")" + session + R"(","command":"begin"})");
  run_sql(session, "insert into stopped_rows values (1)");
  const std::string backend = first_cell(session, "select pg_backend_pid()::text").value_or("0");
  auto server_says = [&](const std::string& sql) { return pgtest::psql_superuser_value(sql); };

  PendingCall sleep = execute(session, "select pg_sleep(60)");
  ASSERT_TRUE(pgtest::sleep_seen());
  cancel(sleep.request);
  ASSERT_TRUE(sleep.answers());
  EXPECT_EQ(kind_of(sleep.get()), "Cancelled") << write_json(sleep.get().value);
  EXPECT_TRUE(until([&] { return proxy.swallowed() >= 1; })) << "the cancel request went out and was swallowed";
  auto held = wait_stopped(session);
  ASSERT_TRUE(held) << "the session knows its working connection is still busy";
  PendingCall& waiting = *held;
  EXPECT_FALSE(waiting.ready_within(0ms));
  EXPECT_EQ(server_says("select state || ' ' || query from pg_stat_activity where pid = " + backend),
            "active select pg_sleep(60)");
  // A commit sent now would wait behind the statement and commit whatever
  // it goes on to do: it is refused while the statement runs.
  PendingCall commit =
      start("run_transaction", parse_json(R"({"sessionId":")" + session + R"(","command":"commit"})").value());
  ASSERT_TRUE(commit.answers());
  EXPECT_EQ(kind_of(commit.get()), "Refused") << write_json(commit.get().value);

  ok("close_session", R"({"sessionId":")" + session + "\"}");
  ASSERT_TRUE(waiting.answers());
  EXPECT_TRUE(ran_on(waiting.get())) << write_json(waiting.get().value);
  EXPECT_EQ(end_of(waiting.get()), "givenUp") << write_json(waiting.get().value);
  const std::string fresh = open_session(connection);
  ASSERT_FALSE(fresh.empty());
  EXPECT_EQ(first_cell(fresh, "select 1"), std::optional<std::string>("1"));
  EXPECT_TRUE(until([&] { return server_says("select count(*) from pg_stat_activity where pid = " + backend) == "0"; }))
      << "the old backend still runs: "
      << server_says("select state || ' ' || query from pg_stat_activity where pid = " + backend);
  EXPECT_EQ(server_says("select count(*) from stopped_rows"), "0") << "its transaction was rolled back";
  run_sql(fresh, "drop table stopped_rows");
}

// A stopped write is told as it landed. The sessions run on a fake clock,
// so the moment a stop waits for the server's own answer passes only when
// the test moves it, and a gate (an advisory lock another session holds)
// keeps a statement running past that moment for as long as the test wants.
// The server may catch the cancel and go on: when it ends inside the moment
// the request answers with its own end; when it is still running once the
// moment has passed, the request answers as cancelled and the statement's
// end is told once it comes, with whether it is committed. A cancel the
// server never hears (the proxy swallows it) leaves the write to run its
// course inside the person's transaction: told as part of it, it is unseen by
// psql until the commit. psql reads each row as it was told.
//
// PostgreSQL's postmaster signals a cancelled backend twice (the process and
// its group); on a busy machine the second signal can land after the first
// was caught, so the blocks below swallow every cancel, not just the first.
class StoppedWrites : public PostgresCommands {
 protected:
  StoppedWrites() { registry_clock = std::make_unique<rt::FakeClock>(); }
};

TEST_F(StoppedWrites, AStoppedWriteIsToldAsItLanded) {
  pgtest::CuttingProxy proxy(pg("PGT_HOST"), static_cast<std::uint16_t>(std::stoi(pg("PGT_PORT"))),
                             pgtest::CuttingProxy::Cut::Never, false, true);
  const std::string direct = open_postgres();
  const std::string swallowed = open_session(save_pg_at("127.0.0.1", std::to_string(proxy.port())));
  const std::string gate = open_postgres();
  ASSERT_FALSE(direct.empty());
  ASSERT_FALSE(swallowed.empty());
  ASSERT_FALSE(gate.empty());
  run_sql(direct, "drop table if exists told_rows");
  run_sql(direct, "create table told_rows (id int)");
  auto psql = [](const std::string& sql) { return pgtest::psql_superuser_value(sql); };
  auto at_gate = [&] {
    return until([&] {
      return psql(
                 "select count(*) from pg_stat_activity where wait_event_type = 'Lock' and wait_event = "
                 "'advisory'") == "1";
    });
  };
  // Caught at the sleep, then held at the gate if one is shut, then the row.
  auto caught = [](int id) {
    return "do $$ begin begin perform pg_sleep(30); exception when query_canceled then null; end; "
           "loop begin perform pg_advisory_lock(4242); exit; exception when query_canceled then null; end; "
           "end loop; perform pg_advisory_unlock(4242); "
           "loop begin insert into told_rows values (" +
           std::to_string(id) + "); exit; exception when query_canceled then null; end; end loop; end $$";
  };
  struct Case {
    const char* name;
    bool through_proxy;
    bool in_transaction;
    std::string sql;
    bool ran_past_the_moment;  // still at the gate when the moment passes
    std::string transaction;   // how the told end leaves it, when it ran past the moment
    std::string seen_before_commit;
  };
  const std::vector<Case> cases = {
      {"caught at once, autocommit", false, false, caught(41), false, "", "1"},
      {"caught and going on, autocommit", false, false, caught(42), true, "idle", "1"},
      {"never heard, in a transaction", true, true, "insert into told_rows select 43 from pg_advisory_xact_lock(4242)",
       true, "open", "0"},
  };
  int id = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    const std::string& session = c.through_proxy ? swallowed : direct;
    // The moment of an earlier stop has let its clock go.
    ASSERT_TRUE(until([&] { return registry_clock->sleepers() == 0; }));
    if (c.ran_past_the_moment) run_sql(gate, "select pg_advisory_lock(4242)");
    if (c.in_transaction) ok("run_transaction", R"({"sessionId":")" + session + R"(","command":"begin"})");
    PendingCall write = execute(session, c.sql);
    if (c.through_proxy) ASSERT_TRUE(at_gate());
    else ASSERT_TRUE(pgtest::sleep_seen());
    cancel(write.request);
    if (c.ran_past_the_moment) {
      if (c.through_proxy) ASSERT_TRUE(until([&] { return proxy.swallowed() >= 1; })) << "the cancel was swallowed";
      else ASSERT_TRUE(at_gate()) << "the server caught the cancel and went on";
      ASSERT_TRUE(registry_clock->wait_for_sleepers(1)) << "the stop's moment";
      registry_clock->advance(session::kStopGrace);
    }
    ASSERT_TRUE(write.answers());
    if (!c.ran_past_the_moment) {
      EXPECT_TRUE(outcome_of(write.get()))
          << "a write the server ran to its end is never told as cancelled: " << write_json(write.get().value);
    } else {
      EXPECT_EQ(kind_of(write.get()), "Cancelled") << write_json(write.get().value);
      PendingCall told =
          start("wait_stopped_statement",
                parse_json(R"({"sessionId":")" + session + R"(","requestId":")" + write.request + "\"}").value());
      EXPECT_FALSE(told.ready_within(0ms)) << "told before it ended: " << write_json(told.get().value);
      run_sql(gate, "select pg_advisory_unlock(4242)");
      ASSERT_TRUE(told.answers());
      EXPECT_TRUE(ran_on(told.get())) << write_json(told.get().value);
      EXPECT_EQ(end_of(told.get()), "finished") << write_json(told.get().value);
      const Json* end = told.get().value.find("end");
      const Json* data = end ? end->find("data") : nullptr;
      ASSERT_TRUE(data) << write_json(told.get().value);
      EXPECT_EQ(write_json(*data->find("transaction")), "\"" + c.transaction + "\"") << write_json(*data);
    }
    EXPECT_EQ(psql("select count(*) from told_rows where id = " + std::to_string(id)), c.seen_before_commit);
    if (c.in_transaction) {
      ok("run_transaction", R"({"sessionId":")" + session + R"(","command":"commit"})");
      EXPECT_EQ(psql("select count(*) from told_rows where id = " + std::to_string(id)), "1") << "committed";
    }
  }
  run_sql(direct, "drop table told_rows");
}

// A proxy holds the cancel on its way (a slow tunnel or a pooler does the
// like): the statement it was sent for ends by itself, and the statement
// sent next waits, the session saying its connection waits for the cancel,
// instead of going out where the late cancel would stop it. Once the cancel
// has reached the server (which finds nothing to stop), the next statement
// runs whole, and the transaction keeps every row of it.
TEST_F(PostgresCommands, ACancelHeldOnItsWayNeverReachesTheNextStatement) {
  pgtest::CuttingProxy proxy(pg("PGT_HOST"), static_cast<std::uint16_t>(std::stoi(pg("PGT_PORT"))),
                             pgtest::CuttingProxy::Cut::Never, false, false);
  const std::string connection = save_pg_at("127.0.0.1", std::to_string(proxy.port()));
  const std::string session = open_session(connection);
  ASSERT_FALSE(session.empty());
  run_sql(session, "drop table if exists held_cancel_rows");
  run_sql(session, "create table held_cancel_rows (id int)");
  ok("run_transaction", R"({"sessionId":")" + session + R"(","command":"begin"})");
  run_sql(session, "insert into held_cancel_rows values (1)");
  const std::string backend = first_cell(session, "select pg_backend_pid()::text").value_or("0");

  proxy.hold_cancels();
  PendingCall sleep = execute(session, "select pg_sleep(1)");
  ASSERT_TRUE(pgtest::sleep_seen());
  cancel(sleep.request);
  ASSERT_TRUE(until([&] { return proxy.held() >= 1; })) << "the cancel went out and is held";
  ASSERT_TRUE(sleep.answers());
  // The sleep ends on its own while its cancel is held: answered with its
  // row, or, past the stop's moment on a slow machine, as cancelled.
  ASSERT_TRUE(until([&] {
    return pgtest::psql_superuser_value("select state from pg_stat_activity where pid = " + backend) ==
           "idle in transaction";
  }));
  PendingCall insert = execute(session, "insert into held_cancel_rows values (711)");
  auto left = sessions->left_statement(session);
  ASSERT_TRUE(left);
  ASSERT_TRUE(*left) << "the connection waits for the cancel on its way";
  EXPECT_TRUE((*left)->ended.is_cancelled()) << "the stopped statement is over; only its cancel is on its way";
  Json told =
      ok("wait_stopped_statement", R"({"sessionId":")" + session + R"(","requestId":")" + sleep.request + "\"}");
  EXPECT_TRUE(told.find("connectionWaits") && told.find("connectionWaits")->as_bool()) << write_json(told);
  EXPECT_FALSE(insert.ready_within(0ms));
  EXPECT_EQ(pgtest::psql_superuser_value("select count(*) from pg_stat_activity where pid = " + backend +
                                         " and query like 'insert into held_cancel_rows values (711)%'"),
            "0")
      << "the next statement never went out while the cancel was on its way";

  proxy.release_cancels();
  ASSERT_TRUE(insert.answers());
  auto outcome = outcome_of(insert.get());
  ASSERT_TRUE(outcome) << write_json(insert.get().value);
  EXPECT_EQ(outcome->affected, std::optional<std::string>("1"));
  Json state = ok("tx_status", R"({"sessionId":")" + session + "\"}");
  EXPECT_EQ(write_json(*state.find("state")), "\"open\"") << "the late cancel failed nothing";
  ok("run_transaction", R"({"sessionId":")" + session + R"(","command":"commit"})");
  EXPECT_EQ(pgtest::psql_superuser_value("select string_agg(id::text, ',' order by id) from held_cancel_rows"),
            "1,711");
  run_sql(session, "drop table held_cancel_rows");
}

// A statement that takes its cancel and runs on (it swallows query_canceled
// and sleeps again), stopped inside a transaction that inserted a row, then
// the session closed: on every shape of session the server ends the backend
// at once, so that the transaction is rolled back and its lock let go, as
// the way out promises. A session of one connection has nothing else to say
// it on and ends it through a short connection of its own, by the session's
// road (through its jump host when it has one), which is closed too.
TEST_F(PostgresCommands, ClosingASessionEndsTheBackendOfAStatementThatIgnoresItsCancel) {
  const std::string loop =
      "do $$ begin loop begin perform pg_sleep(60); exception when query_canceled then null; end; end loop; end $$";
  auto server_says = [&](const std::string& sql) { return pgtest::psql_superuser_value(sql); };
  // The lock timeout only keeps a lock still held from hanging the test.
  auto as_superuser = [](const std::string& sql) {
    return pgtest::psql_superuser("-c \"set lock_timeout = '60s'\" -c \"" + sql + "\"");
  };
  struct Case {
    const char* name;
    bool one_socket;
    bool jump_host;
  };
  int row = 0;
  for (const Case& c : {Case{"one socket", true, false}, Case{"two sockets", false, false},
                        Case{"one socket through a jump host", true, true}}) {
    SCOPED_TRACE(c.name);
    std::optional<qvtest::SshServer> sshd;
    std::string tunnel = "null";
    if (c.jump_host) {
      sshd.emplace();
      if (!sshd->skip.empty()) {
        std::cout << "skipped: " << sshd->skip << "\n";
        continue;
      }
      tunnel = R"({"host":"127.0.0.1","port":)" + std::to_string(sshd->port) + R"(,"username":")" +
               qvtest::SshServer::user() + R"(","auth":{"method":"keyFile","data":{"path":")" + sshd->key + R"("}}})";
    }
    Json saved =
        ok("save_connection", R"({"draft":{"name":"t","production":false,"colour":"","access":"readWrite",)"
                              R"("shareOneConnection":)" +
                                  std::string(c.one_socket ? "true" : "false") +
                                  R"(,"projectId":"default","noHistory":false,"kind":"postgres","host":")" +
                                  pg("PGT_HOST") + R"(","port":)" + pg("PGT_PORT") + R"(,"database":")" +
                                  pg("PGT_DATABASE") + R"(","username":")" + pg("PGT_USER") + R"(","tunnel":)" +
                                  tunnel + R"(},"secrets":{"password":")" + pg("PGT_PASSWORD") + R"("}})");
    ASSERT_TRUE(saved.find("id") && saved.find("id")->is_string()) << write_json(saved);
    const std::string connection = saved.find("id")->as_string();
    if (c.jump_host)
      ok("confirm_host_key", R"({"connectionId":")" + connection + R"(","fingerprint":")" + sshd->host_fingerprint +
                                 R"(","algorithm":"ssh-ed25519"})");
    const std::string session = open_session(connection);
    ASSERT_FALSE(session.empty());
    // A table of each case's own: a backend a failing case leaves behind
    // holds its lock on its own table only.
    const std::string table = "ignored_rows_" + std::to_string(++row);
    run_sql(session, "drop table if exists " + table);
    run_sql(session, "create table " + table + " (id int)");
    ok("run_transaction", R"({"sessionId":")" + session + R"(","command":"begin"})");
    run_sql(session, "insert into " + table + " values (1)");
    const std::string backend = first_cell(session, "select pg_backend_pid()::text").value_or("0");

    PendingCall running = execute(session, loop);
    ASSERT_TRUE(pgtest::sleep_seen());
    cancel(running.request);
    ASSERT_TRUE(running.answers());
    EXPECT_EQ(kind_of(running.get()), "Cancelled") << write_json(running.get().value);
    auto held = wait_stopped(session);
    ASSERT_TRUE(held) << "the session knows its working connection is still busy";

    ok("close_session", R"({"sessionId":")" + session + "\"}");
    ASSERT_TRUE(held->answers());
    EXPECT_TRUE(until([&] {
      return server_says("select count(*) from pg_stat_activity where pid = " + backend) == "0";
    })) << "the backend still runs: "
        << server_says("select state || ' ' || query from pg_stat_activity where pid = " + backend);
    EXPECT_EQ(server_says("select count(*) from " + table), "0") << "its transaction was rolled back";
    // Another session's change of the table waits for no lock.
    EXPECT_EQ(as_superuser("alter table " + table + " add column later int"), 0);
    EXPECT_TRUE(until([&] {
      return server_says("select count(*) from pg_stat_activity where application_name = 'quorvantel close'") == "0";
    })) << "the short connection was closed";
    EXPECT_EQ(as_superuser("drop table " + table), 0);
  }
}

// The same stopped statement, ended by the server instead (its backend
// terminated, as a restart ends it): the wait for it answers, the next
// statement on the session is the lost connection's failure rather than a
// success or a hang, and the transaction the backend held wrote nothing.
TEST_F(PostgresCommands, AStoppedStatementTheServerEndsLeavesTheSessionsNextStatementALostConnection) {
  pgtest::CuttingProxy proxy(pg("PGT_HOST"), static_cast<std::uint16_t>(std::stoi(pg("PGT_PORT"))),
                             pgtest::CuttingProxy::Cut::Never, false, true);
  const std::string connection = save_pg_at("127.0.0.1", std::to_string(proxy.port()));
  const std::string session = open_session(connection);
  ASSERT_FALSE(session.empty());
  run_sql(session, "drop table if exists ended_rows");
  run_sql(session, "create table ended_rows (id int)");
  ok("run_transaction", R"({"sessionId":")" + session + R"(","command":"begin"})");
  run_sql(session, "insert into ended_rows values (1)");
  const std::string backend = first_cell(session, "select pg_backend_pid()::text").value_or("0");

  PendingCall sleep = execute(session, "select pg_sleep(60)");
  ASSERT_TRUE(pgtest::sleep_seen());
  cancel(sleep.request);
  ASSERT_TRUE(sleep.answers());
  EXPECT_EQ(kind_of(sleep.get()), "Cancelled") << write_json(sleep.get().value);
  auto held = wait_stopped(session);
  ASSERT_TRUE(held) << "the session knows its working connection is still busy";
  EXPECT_EQ(pgtest::psql_superuser_value("select pg_terminate_backend(" + backend + ")::text"), "true");
  ASSERT_TRUE(held->answers());
  EXPECT_TRUE(ran_on(held->get())) << write_json(held->get().value);
  EXPECT_EQ(end_of(held->get()), "failed") << "the server ended its session: " << write_json(held->get().value);

  PendingCall next = execute(session, "select 1");
  ASSERT_TRUE(next.answers());
  EXPECT_EQ(kind_of(next.get()), "Connection") << write_json(next.get().value);
  EXPECT_EQ(pgtest::psql_superuser_value("select count(*) from ended_rows"), "0") << "the transaction wrote nothing";
  const std::string fresh = open_session(connection);
  ASSERT_FALSE(fresh.empty());
  run_sql(fresh, "drop table ended_rows");
}

TEST_F(PostgresCommands, ServerSessionsKnowTheWindowsOwnConnections) {
  std::string session = open_postgres();
  ASSERT_FALSE(session.empty());
  Json rows = ok("read_sessions", R"({"sessionId":")" + session + "\"}");
  ASSERT_TRUE(rows.is_array()) << write_json(rows);
  std::vector<std::string> mine;
  for (const auto& r : rows.as_array()) {
    const Json* m = r.find("mine");
    const Json* ending = r.find("endingId");
    ASSERT_TRUE(m && ending) << write_json(r);
    if (m->as_bool()) mine.push_back(ending->as_string());
  }
  // The statement connection and the catalogue connection.
  ASSERT_EQ(mine.size(), 2u) << write_json(rows);

  const std::string sentence =
      "this is one of this window's own connections, and closing it from here would drop the window rather than "
      "disconnect it";
  for (const auto& address : mine) {
    for (const char* cmd : {"end_server_session", "cancel_server_session"}) {
      auto a = call(cmd, R"({"sessionId":")" + session + R"(","address":")" + address + "\"}");
      EXPECT_EQ(kind_of(a), "Connection") << cmd << write_json(a.value);
      EXPECT_EQ(message_of(a), sentence) << cmd;
    }
  }
  // A second session of the same window sees the first one's connections as
  // other people's, and may end them.
  std::string other = open_postgres();
  ASSERT_FALSE(other.empty());
  auto ended = call("end_server_session", R"({"sessionId":")" + other + R"(","address":")" + mine[0] + "\"}");
  EXPECT_EQ(write_json(ended.value), "true") << write_json(ended.value);
}

// The grid's row limit cuts what a statement shows, never what it does: a
// write that returns more rows than one read shows runs to its end, its
// rows past the limit read off and dropped, and psql reads all it did.
// A reading past the limit is still stopped on the server.
TEST_F(PostgresCommands, AWriteReturningPastTheRowLimitRunsToItsEnd) {
  std::string session = open_postgres();
  ASSERT_FALSE(session.empty());
  run_sql(session, "drop table if exists limited_rows");
  run_sql(session, "create table limited_rows (id int)");
  run_sql(session, "insert into limited_rows select g from generate_series(1, 2000) g");
  struct Case {
    const char* sql;
    const char* check;  // what psql counts afterwards
    std::string count;
  };
  for (const Case& c :
       {Case{"update limited_rows set id = -id returning id", "select count(*) from limited_rows where id < 0", "2000"},
        Case{"delete from limited_rows where id >= -1500 returning id", "select count(*) from limited_rows", "500"}}) {
    SCOPED_TRACE(c.sql);
    auto ran = read(session, c.sql);
    ASSERT_EQ(ran.kind, shell::CallAnswer::Kind::Ok) << write_json(ran.value);
    auto reading = from_json<Reading>(ran.value);
    ASSERT_TRUE(reading) << reading.error();
    EXPECT_EQ(reading->outcome.limit, FetchLimitKind::Rows);
    EXPECT_EQ(reading->outcome.rows, 500u);
    EXPECT_EQ(pgtest::psql_superuser_value(c.check), c.count) << "it did all it was asked";
  }
  run_sql(session, "drop table limited_rows");
}

TEST_F(PostgresCommands, LimitCutReadsLeaveTheSessionReady) {
  std::string session = open_postgres();
  ASSERT_FALSE(session.empty());
  // The default of 500 rows a read; one shape is paged by the engine, the
  // other carries its own limit and is cut and drained.
  const char* shapes[] = {"select g from generate_series(1, 100000) g",
                          "select g from generate_series(1, 100000) g limit 100000"};
  for (int i = 0; i < 200; ++i) {
    auto cut = read(session, shapes[i % 2]);
    ASSERT_EQ(cut.kind, shell::CallAnswer::Kind::Ok) << i << write_json(cut.value);
    auto reading = from_json<Reading>(cut.value);
    ASSERT_TRUE(reading) << reading.error();
    ASSERT_EQ(reading->outcome.limit, FetchLimitKind::Rows) << i;
    ASSERT_EQ(reading->outcome.rows, 500u) << i;
    auto one = read(session, "select 1");
    ASSERT_EQ(one.kind, shell::CallAnswer::Kind::Ok) << i << write_json(one.value);
  }
}

// A writing statement is never given a page window: with the default row
// limit a window would have cut the write at the first page while the run
// reported success.
TEST_F(PostgresCommands, WritingStatementsLandWhole) {
  std::string session = open_postgres();
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(run_to_end(session, "drop table if exists t_ins, t_si, t_del"));
  ASSERT_TRUE(run_to_end(session, "create table t_ins (g integer)"));
  auto with_insert =
      run_to_end(session, "with s as (select g from generate_series(1, 10000) g) insert into t_ins select g from s");
  ASSERT_TRUE(with_insert);
  EXPECT_EQ(with_insert->affected, "10000");
  EXPECT_EQ(first_cell(session, "select count(*) from t_ins"), "10000");

  ASSERT_TRUE(run_to_end(session, "select g into t_si from generate_series(1, 10000) g"));
  EXPECT_EQ(first_cell(session, "select count(*) from t_si"), "10000");

  // A data-modifying WITH that answers rows: every row is written and the
  // rows it answers are not paged either.
  ASSERT_TRUE(run_to_end(session, "create table t_del (g integer)"));
  auto returning = run_to_end(session,
                              "with i as (insert into t_del select g from generate_series(1, 10000) g returning g) "
                              "select g from i");
  ASSERT_TRUE(returning);
  EXPECT_FALSE(returning->more);
  EXPECT_EQ(first_cell(session, "select count(*) from t_del"), "10000");

  auto read_back = run_to_end(session, "select g from t_ins");
  ASSERT_TRUE(read_back);
  EXPECT_EQ(read_back->rows, 500u);
  EXPECT_TRUE(read_back->more);
  ASSERT_TRUE(run_to_end(session, "drop table t_ins, t_si, t_del"));
}

// The rows psql prints for a statement run as the cluster's superuser, one
// line each in its unaligned form; none when psql failed.
std::optional<std::size_t> psql_row_count(const std::string& sql) {
  FILE* p = ::popen(pgtest::psql_superuser_line("-At -c \"" + sql + "\" 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  std::size_t lines = 0;
  for (int c; (c = std::fgetc(p)) != EOF;) lines += c == '\n';
  if (::pclose(p) != 0) return std::nullopt;
  return lines;
}

// A count of a statement that carries its own window (LIMIT, OFFSET, FETCH)
// counts the rows the statement gives, as psql reads them from the
// statement itself: the window is kept, the order dropped but where ties
// need it.
TEST_F(PostgresCommands, ACountKeepsTheStatementsOwnWindow) {
  std::string session = open_postgres();
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(run_to_end(session, "drop table if exists qv_counted"));
  // Twelve rows; g is 0 for ids 1-3, 1 for 4-7, 2 for 8-11 and 3 for 12.
  ASSERT_TRUE(run_to_end(session, "create table qv_counted (id integer primary key, g integer)"));
  ASSERT_TRUE(run_to_end(session, "insert into qv_counted select i, i / 4 from generate_series(1, 12) i"));
  struct Case {
    const char* statement;
    const char* rows;
  };
  const Case cases[] = {
      {"select * from qv_counted order by id limit 5", "5"},
      {"select * from qv_counted order by id offset 10", "2"},
      {"select id from qv_counted where g > 0 order by id limit 4 offset 7", "2"},
      {"select * from qv_counted order by id offset 20", "0"},
      {"select * from qv_counted limit all", "12"},
      {"select * from qv_counted order by id offset 3 rows fetch first 4 rows only", "4"},
      {"select * from qv_counted order by g fetch first 5 rows with ties", "7"},
      {"select * from qv_counted", "12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count_rows(session, c.statement), std::optional<std::string>(c.rows)) << c.statement;
    EXPECT_EQ(psql_row_count(c.statement), std::optional<std::size_t>(std::stoul(c.rows))) << c.statement;
  }
  // A list the count would change is not counted: the count is no number
  // of the statement's rows.
  EXPECT_EQ(count_rows(session, "select count(*) from qv_counted limit 5"), std::nullopt);
  EXPECT_EQ(count_rows(session, "select distinct g from qv_counted limit 5"), std::nullopt);
  EXPECT_TRUE(sessions->request_ids().empty());
  ASSERT_TRUE(run_to_end(session, "drop table qv_counted"));
}

// The tree's questions about one node, answered from the server's catalogue.
TEST_F(PostgresCommands, TypeMembersAndUsagesComeFromTheCatalogue) {
  register_tree(d, TreeServices{&runtime, nullptr, sessions});
  std::string session = open_postgres();
  ASSERT_FALSE(session.empty());
  for (const char* sql :
       {"create schema qv_usages", "create type qv_usages.mood as enum ('b', 'a', 'c')",
        "create type qv_usages.pair as (x int, y text)", "create table qv_usages.t (a int primary key, b int)",
        "create view qv_usages.v as select a from qv_usages.t",
        "create table qv_usages.child (id int references qv_usages.t (a))"}) {
    PendingCall run = execute(session, sql);
    ASSERT_TRUE(run.answers()) << sql;
    ASSERT_TRUE(outcome_of(run.get())) << sql;
  }
  const std::string db = pg("PGT_DATABASE");
  auto at = [&](std::string folder, std::string name) {
    return "[\"" + db + "\",\"qv_usages\",\"" + folder + "\",\"" + name + "\"]";
  };

  auto ask = [&](const char* cmd, const std::string& rest) {
    return write_json(ok(cmd, R"({"sessionId":")" + session + R"(",)" + rest + "}"));
  };

  // Members in the server's order, not sorted.
  EXPECT_EQ(ask("read_type_members", R"("path":)" + at("types", "mood")), R"(["b","a","c"])");
  EXPECT_EQ(ask("read_type_members", R"("path":)" + at("types", "pair")), R"(["x","y"])");

  // The server records the view and the key against the column they use.
  auto usages = [&](const std::string& column) {
    return ask("read_usages", R"("path":)" + at("tables", "t") + R"(,"column":)" + column);
  };
  const std::string view =
      R"({"kind":"view","path":[")" + db + R"(","qv_usages","views","v"],"name":"v","column":"a"})";
  const std::string key = R"({"kind":"constraint","path":[")" + db +
                          R"(","qv_usages","tables","child","constraints","child_id_fkey"],)"
                          R"("name":"child_id_fkey","column":"a"})";
  EXPECT_EQ(usages("null"), "[" + key + "," + view + "]");
  EXPECT_EQ(usages(R"("a")"), "[" + key + "," + view + "]");
  EXPECT_EQ(usages(R"("b")"), "[]");
}

// ---- through a jump host ---------------------------------------------------------------

class PostgresThroughJumpHost : public PostgresCommands {
 protected:
  PostgresThroughJumpHost() { tunnel_clock = std::make_unique<rt::FakeClock>(); }
  static qvtest::SshServer*& sshd() {
    static qvtest::SshServer* s = nullptr;
    return s;
  }
  static void SetUpTestSuite() { sshd() = new qvtest::SshServer; }
  static void TearDownTestSuite() {
    delete sshd();
    sshd() = nullptr;
  }
  void SetUp() override {
    PostgresCommands::SetUp();
    if (IsSkipped()) return;
    if (!sshd()->skip.empty()) GTEST_SKIP() << sshd()->skip;
  }
  // Through the jump host at `port`: sshd's own, or a proxy's in front of it.
  std::string save_tunnelled(std::optional<int> port = std::nullopt) {
    const qvtest::SshServer& s = *sshd();
    return save(R"("kind":"postgres","host":")" + pg("PGT_HOST") + R"(","port":)" + pg("PGT_PORT") +
                    R"(,"database":")" + pg("PGT_DATABASE") + R"(","username":")" + pg("PGT_USER") +
                    R"(","tunnel":{"host":"127.0.0.1","port":)" + std::to_string(port.value_or(s.port)) +
                    R"(,"username":")" + qvtest::SshServer::user() +
                    R"(","auth":{"method":"keyFile","data":{"path":")" + s.key + R"("}}})",
                R"({"password":")" + pg("PGT_PASSWORD") + "\"}");
  }
};

TEST_F(PostgresThroughJumpHost, AConfirmedHostKeyCarriesTheSessionAndItsCancels) {
  std::string id = save_tunnelled();
  ASSERT_FALSE(id.empty());
  // An unconfirmed jump host is answered with its key for the person to confirm.
  auto first = call("open_session", R"({"connectionId":")" + id + R"(","given":null})");
  ASSERT_EQ(kind_of(first), "HostKey") << write_json(first.value);
  const Json* verdict = first.value.find("data") ? first.value.find("data")->find("verdict") : nullptr;
  ASSERT_TRUE(verdict) << write_json(first.value);
  EXPECT_NE(write_json(*verdict).find(sshd()->host_fingerprint), std::string::npos) << write_json(*verdict);

  ok("confirm_host_key", R"({"connectionId":")" + id + R"(","fingerprint":")" + sshd()->host_fingerprint +
                             R"(","algorithm":"ssh-ed25519"})");
  std::string session = open_session(id);
  ASSERT_FALSE(session.empty());

  PendingCall one = execute(session, "select inet_server_port()::text as port");
  ASSERT_TRUE(one.answers());
  ASSERT_EQ(one.get().kind, shell::CallAnswer::Kind::Ok) << write_json(one.get().value);
  ASSERT_TRUE(one.channel->settle());
  auto messages = one.channel->messages();
  ASSERT_EQ(messages.size(), 1u);
  auto chunk = from_json<ResultChunk>(messages[0]);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(std::get<RowChunk>(chunk->value).rows, (std::vector<Row>{{Cell(pg("PGT_PORT"))}}));

  // The cancel request travels through its own forwarded channel.
  PendingCall sleep = execute(session, "select pg_sleep(30)");
  EXPECT_TRUE(pgtest::sleep_seen());
  cancel(sleep.request);
  ASSERT_TRUE(sleep.answers());
  EXPECT_EQ(kind_of(sleep.get()), "Cancelled") << write_json(sleep.get().value);
  PendingCall after = execute(session, "select 1");
  ASSERT_TRUE(after.answers());
  EXPECT_EQ(after.get().kind, shell::CallAnswer::Kind::Ok) << write_json(after.get().value);

  ok("close_session", R"({"sessionId":")" + session + "\"}");
  open_ids.clear();
}

// A jump host that goes silent, its socket still open (a proxy in front of
// sshd that stops forwarding), ends the session's tunnel once its keepalives
// go unanswered: the statement waiting on it fails as the connection's
// failure, with the tunnel's reason, and so does the next one, instead of
// waiting for as long as the kernel retransmits.
TEST_F(PostgresThroughJumpHost, ASilentJumpHostFailsTheStatementsWaitingOnIt) {
  qv::testing::SilentProxy proxy(sshd()->port);
  std::string id = save_tunnelled(proxy.port());
  ASSERT_FALSE(id.empty());
  ok("confirm_host_key", R"({"connectionId":")" + id + R"(","fingerprint":")" + sshd()->host_fingerprint +
                             R"(","algorithm":"ssh-ed25519"})");
  std::string session = open_session(id);
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(first_cell(session, "select 'through'"), "through");

  proxy.go_silent();
  auto sent = proxy.from_client();
  PendingCall waiting = execute(session, "select 'never answered'");
  ASSERT_TRUE(proxy.await_from_client(sent)) << "the statement never reached the jump host";
  // Three keepalives go out unanswered, one an interval; the interval after
  // the third ends the tunnel.
  for (int i = 0; i < 4; ++i) {
    sent = proxy.from_client();
    ASSERT_TRUE(tunnel_clock->wait_for_sleepers(1)) << "interval " << i + 1;
    tunnel_clock->advance(tunnel::kKeepaliveInterval);
    ASSERT_TRUE(proxy.await_from_client(sent)) << "interval " << i + 1;
  }
  const std::string lost = "the server went away: the jump host did not answer 3 keepalives in 120 seconds";
  ASSERT_TRUE(waiting.answers());
  auto failed = waiting.get();
  EXPECT_EQ(kind_of(failed), "Connection") << write_json(failed.value);
  EXPECT_EQ(message_of(failed), lost);
  const Json* retriable = failed.value.find("data") ? failed.value.find("data")->find("retriable") : nullptr;
  ASSERT_TRUE(retriable) << write_json(failed.value);
  EXPECT_TRUE(retriable->as_bool());

  PendingCall next = execute(session, "select 'after the end'");
  ASSERT_TRUE(next.answers());
  EXPECT_EQ(kind_of(next.get()), "Connection") << write_json(next.get().value);
  EXPECT_EQ(message_of(next.get()), lost);
}

}  // namespace

// A locked vault refuses the stored password, but a password typed in answer
// still opens the connection; only keeping it needs the vault.
TEST_F(PostgresCommands, ALockedVaultStillLetsATypedPasswordOpen) {
  const std::string password = pg("PGT_PASSWORD");
  std::string id = save_postgres();
  ASSERT_FALSE(id.empty());
  const secrets::VaultCosts cheap{64, 1, 1};
  ASSERT_TRUE(secrets::unlock_secret_file(*vault, secrets::SecretText("master"), cheap).ok());
  vault->lock_if_a_file(secrets::kReasonLockedByPerson);
  const std::string locked = std::string("secrets are locked: ") + secrets::kReasonLockedByPerson;
  auto open_with = [&](const std::optional<std::string>& typed, bool remember) {
    std::string given = typed ? R"({"password":")" + *typed + R"(","remember":)" + (remember ? "true" : "false") + "}"
                              : std::string("null");
    return call("open_session", R"({"connectionId":")" + id + R"(","given":)" + given + "}");
  };
  auto sessions_open = [&] { return ok("list_sessions", "{}").as_array().size(); };

  auto stored = open_with(std::nullopt, false);
  EXPECT_EQ(kind_of(stored), "Secrets");
  EXPECT_EQ(message_of(stored), locked);

  auto wrong = open_with("not the password", false);
  EXPECT_EQ(kind_of(wrong), "Connection");
  EXPECT_NE(message_of(wrong).find("authentication failed"), std::string::npos) << message_of(wrong);

  auto typed = open_with(password, false);
  ASSERT_EQ(typed.kind, shell::CallAnswer::Kind::Ok) << write_json(typed.value);
  open_ids.push_back(typed.value.find("id")->as_string());
  EXPECT_EQ(sessions_open(), 1u);

  // The typed password in its array form, the password then whether to keep it.
  auto as_array = call("open_session", R"({"connectionId":")" + id + R"(","given":[")" + password + R"(",false]})");
  ASSERT_EQ(as_array.kind, shell::CallAnswer::Kind::Ok) << write_json(as_array.value);
  open_ids.push_back(as_array.value.find("id")->as_string());
  EXPECT_EQ(sessions_open(), 2u);
  auto short_array = call("open_session", R"({"connectionId":")" + id + R"(","given":[")" + password + R"("]})");
  EXPECT_EQ(short_array.kind, shell::CallAnswer::Kind::Refusal);
  EXPECT_EQ(short_array.refusal,
            "invalid args `given` for command `open_session`: invalid length 1, expected struct GivenPassword with 2 "
            "elements");
  EXPECT_EQ(sessions_open(), 2u);

  // Asked to keep it: the server accepts, the vault refuses, the new session
  // is closed again and the vault's refusal answered.
  auto kept = open_with(password, true);
  EXPECT_EQ(kind_of(kept), "Secrets");
  EXPECT_EQ(message_of(kept), locked);
  EXPECT_EQ(sessions_open(), 2u);

  // Unlocked, the typed password is kept in the file and serves the next open.
  ASSERT_TRUE(secrets::unlock_secret_file(*vault, secrets::SecretText("master"), cheap).ok());
  auto remembered = open_with(password, true);
  ASSERT_EQ(remembered.kind, shell::CallAnswer::Kind::Ok) << write_json(remembered.value);
  open_ids.push_back(remembered.value.find("id")->as_string());
  auto read = secrets::read_secret(*vault, "conn:" + id);
  ASSERT_TRUE(read.ok() && read->has_value());
  EXPECT_EQ((*read)->view(), password);
  EXPECT_FALSE(open_session(id).empty());
}

TEST_F(PostgresCommands, AReadOnlySessionRefusesLargeObjectWritesInTheConsoleAndInAGridCondition) {
  Json saved = ok("save_connection", R"({"draft":{"name":"ro","production":false,"colour":"","access":"readOnly",)"
                                     R"("shareOneConnection":false,"projectId":"default","noHistory":false,)"
                                     R"("kind":"postgres","host":")" +
                                         pg("PGT_HOST") + R"(","port":)" + pg("PGT_PORT") + R"(,"database":")" +
                                         pg("PGT_DATABASE") + R"(","username":")" + pg("PGT_USER") +
                                         R"("},"secrets":{"password":")" + pg("PGT_PASSWORD") + "\"}}");
  ASSERT_TRUE(saved.find("id"));
  std::string session = open_session(saved.find("id")->as_string());
  ASSERT_FALSE(session.empty());
  const std::string refusal = "this connection is marked read-only";
  PendingCall console = execute(session, "select lo_create(0)");
  ASSERT_TRUE(console.ready_within(10s));
  auto c = console.get();
  EXPECT_EQ(kind_of(c), "Refused") << write_json(c.value);
  EXPECT_NE(message_of(c).find(refusal), std::string::npos) << message_of(c);

  for (const char* condition : {"lo_create(0) > 0", "relname = 'x' or lo_unlink(1) = 1"}) {
    std::string request = begin(session);
    Json args = statement_args(session, request, "select * from pg_catalog.pg_class");
    Json wanted = Json::object();
    wanted.push("offset", 0);
    wanted.push("filter", condition);
    wanted.push("sort", Json());
    *args.find("wanted") = wanted;
    PendingCall grid = start("execute_query", args, true);
    ASSERT_TRUE(grid.ready_within(10s));
    auto g = grid.get();
    EXPECT_EQ(kind_of(g), "Refused") << condition << write_json(g.value);
    EXPECT_NE(message_of(g).find(refusal), std::string::npos) << condition << message_of(g);
  }
  // Reads still run.
  PendingCall read = execute(session, "select lo_get(oid) is null from pg_largeobject_metadata limit 0");
  ASSERT_TRUE(read.ready_within(10s));
  EXPECT_EQ(read.get().kind, shell::CallAnswer::Kind::Ok);
}

// The connections window saving the read-only mark of a connection whose
// sessions are open or opening, against the table marked_later.
class MarkedLater : public PostgresCommands {
 protected:
  void SetUp() override {
    PostgresCommands::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(pgtest::psql_superuser("-c 'set client_min_messages = warning; drop table if exists marked_later; "
                                     "create table marked_later (n int); grant all on marked_later to " +
                                     pg("PGT_USER") +
                                     "; drop sequence if exists marked_seq; create sequence marked_seq; "
                                     "grant all on marked_seq to " +
                                     pg("PGT_USER") + "'"),
              0);
  }
  void resave(const std::string& id, const char* access) {
    window = "connections";
    ok("save_connection", R"({"draft":{"id":")" + id + R"(","name":"t","production":false,"colour":"","access":")" +
                              access +
                              R"(","shareOneConnection":false,"projectId":"default","noHistory":false,)"
                              R"("kind":"postgres","host":")" +
                              pg("PGT_HOST") + R"(","port":)" + pg("PGT_PORT") + R"(,"database":")" +
                              pg("PGT_DATABASE") + R"(","username":")" + pg("PGT_USER") +
                              R"("},"secrets":{"password":null,"keyPassphrase":null,"tunnelPassword":null}})");
    window = "main";
  }
  void refused(const std::string& session, const std::string& sql) {
    PendingCall p = execute(session, sql);
    ASSERT_TRUE(p.ready_within(10s));
    auto a = p.get();
    EXPECT_EQ(kind_of(a), "Refused") << sql << write_json(a.value);
    EXPECT_NE(message_of(a).find("this connection is marked read-only"), std::string::npos) << message_of(a);
  }
  std::string access_of(const std::string& session) {
    Json open = ok("list_sessions", "{}");
    for (const auto& s : open.as_array())
      if (s.find("id")->as_string() == session) return s.find("access")->as_string();
    return "(gone)";
  }
  // A call that the program counts as a read and that writes all the same:
  // the server's own read-only mode refuses it.
  void refused_by_server(const std::string& session) {
    PendingCall p = execute(session, "select nextval('marked_seq')");
    ASSERT_TRUE(p.ready_within(10s));
    auto a = p.get();
    EXPECT_EQ(kind_of(a), "Query") << write_json(a.value);
    EXPECT_NE(message_of(a).find("read-only transaction"), std::string::npos) << message_of(a);
    EXPECT_EQ(pgtest::psql_superuser("-c 'do $$ begin if (select is_called from marked_seq) then raise exception "
                                     "$q$moved$q$; end if; end $$'"),
              0);
  }
  // The server's own word on which rows arrived.
  static bool rows_are(const std::string& list) {
    return pgtest::psql_superuser(
               "-c 'do $$ begin if (select coalesce(string_agg(n::text, $q$,$q$ order by n), "
               "$q$none$q$) from marked_later) <> $q$" +
               list + "$q$ then raise exception $q$rows$q$; end if; end $$'") == 0;
  }
};

// From the save on, the open session sends no write, and the windows are
// told to draw it read-only. The mark taken off again leaves the open session
// read-only (the server's own mode was set as it opened); the next one writes.
TEST_F(MarkedLater, TheMarkSavedUnderAnOpenSessionStopsItsWrites) {
  std::string id = save_postgres();
  std::string session = open_session(id);
  ASSERT_FALSE(session.empty());
  run_sql(session, "insert into marked_later values (1)");

  resave(id, "readOnly");
  refused(session, "insert into marked_later values (2)");
  refused_by_server(session);
  EXPECT_EQ(access_of(session), "readOnly");
  EXPECT_EQ(events.count("sessions-changed"), 1u);

  resave(id, "readWrite");
  refused(session, "insert into marked_later values (3)");
  EXPECT_EQ(access_of(session), "readOnly");
  std::string again = open_session(id);
  ASSERT_FALSE(again.empty());
  run_sql(again, "insert into marked_later values (4)");
  EXPECT_TRUE(rows_are("1,4"));
}

// The save lands while a session is on its way open: past its reading of the
// connection (held at its reading of the password), before it is listed.
TEST_F(MarkedLater, TheMarkSavedWhileASessionOpensHoldsForIt) {
  std::string id = save_postgres();
  auto reached = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  memory->before_get = [reached, released, once = std::make_shared<std::once_flag>()] {
    std::call_once(*once, [&] {
      reached->set_value();
      released.wait();
    });
  };
  PendingCall opening = start("open_session", parse_json(R"({"connectionId":")" + id + R"(","given":null})").value());
  ASSERT_EQ(reached->get_future().wait_for(kHangGuard), std::future_status::ready);
  resave(id, "readOnly");
  release->set_value();
  ASSERT_TRUE(opening.ready_within(kHangGuard));
  auto opened = opening.get();
  ASSERT_EQ(opened.kind, shell::CallAnswer::Kind::Ok) << write_json(opened.value);
  const std::string session = opened.value.find("id")->as_string();
  open_ids.push_back(session);
  EXPECT_EQ(opened.value.find("access")->as_string(), "readOnly");
  refused(session, "insert into marked_later values (1)");
  refused_by_server(session);
  EXPECT_EQ(access_of(session), "readOnly");
  EXPECT_TRUE(rows_are("none"));
}

TEST_F(PostgresCommands, TestingAFormNeverSendsTheStoredPassword) {
  // The row's password is in the vault; the form names the row and leaves
  // the password empty. Whatever the form now says (the same server or
  // another), the test connects without a password the person did not type.
  std::string id = save_postgres();
  ASSERT_FALSE(id.empty());
  for (const std::string& host : {pg("PGT_HOST"), std::string("localhost")}) {
    std::string args =
        R"({"draft":{"id":")" + id +
        R"(","name":"t","production":false,"colour":"","access":"readWrite",)"
        R"("shareOneConnection":false,"projectId":"default","noHistory":false,"kind":"postgres","host":")" +
        host + R"(","port":)" + pg("PGT_PORT") + R"(,"database":")" + pg("PGT_DATABASE") + R"(","username":")" +
        pg("PGT_USER") + R"("},"secrets":{"password":null,"keyPassphrase":null,"tunnelPassword":null}})";
    auto a = call("test_connection", args);
    EXPECT_EQ(kind_of(a), "PasswordNeeded") << host << " " << write_json(a.value);
  }
  // Typed, it is used.
  std::string typed =
      R"({"draft":{"id":")" + id +
      R"(","name":"t","production":false,"colour":"","access":"readWrite",)"
      R"("shareOneConnection":false,"projectId":"default","noHistory":false,"kind":"postgres","host":")" +
      pg("PGT_HOST") + R"(","port":)" + pg("PGT_PORT") + R"(,"database":")" + pg("PGT_DATABASE") + R"(","username":")" +
      pg("PGT_USER") + R"("},"secrets":{"password":")" + pg("PGT_PASSWORD") +
      R"(","keyPassphrase":null,"tunnelPassword":null}})";
  EXPECT_EQ(call("test_connection", typed).kind, shell::CallAnswer::Kind::Ok);
}
