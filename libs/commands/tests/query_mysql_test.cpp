// The person's stop of a MySQL-family statement, end to end on the test
// MariaDB server: the statement is stopped on the server by "kill query"
// from a second connection, as the server's own client does on Ctrl+C, and
// the stop is answered by what the server did. The registry's clock stands
// still, so the moment a stop waits for the server's own answer never
// passes: a stop that answers at all was answered by the driver, and a
// statement the driver could not stop would keep its request waiting.

#include "mysql_fixture.h"
#include "qv/runtime/clock.h"
#include "qv/session/session.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

class MariaStops : public MysqlStatementCommands<> {
 protected:
  MariaStops() { registry_clock = std::make_unique<rt::FakeClock>(); }

  // What the server's own client reads, run as root.
  static std::string server_says(const std::string& sql) { return mytest::root_value(sql); }
  static std::string table(const std::string& name) { return my("MYT_DATABASE") + "." + name; }

  // The thread id of the session's working connection, from a statement of its own.
  std::string work_thread(const std::string& session) {
    PendingCall call = execute(session, "select connection_id()");
    if (!call.answers() || call.get().kind != shell::CallAnswer::Kind::Ok) return {};
    for (const auto& m : call.channel->messages()) {
      auto chunk = from_json<ResultChunk>(m);
      if (!chunk) continue;
      const auto& rows = std::get<RowChunk>(chunk->value).rows;
      if (!rows.empty() && !rows[0].empty() && rows[0][0]) return *rows[0][0];
    }
    return {};
  }
  // The thread's command and statement in the server's process list
  // ("Query select sleep(300)"; "Sleep" alone when it is idle).
  static std::string thread_seen(const std::string& id) {
    return server_says("select concat_ws(' ', command, info) from information_schema.processlist where id = " + id);
  }
};

// A statement stopped while it runs on the server is stopped there: the
// request answers Cancelled as the server answers the kill, the server's
// process list shows the thread idle again, what the statement would have
// written is not there (the insert's row never lands), and the session's
// next statement answers. Without the kill, each would hold its request
// for minutes and then answer what it did.
TEST_F(MariaStops, AStoppedStatementIsKilledOnTheServer) {
  const std::string session = open_mysql();
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(run_to_end(session, "drop table if exists kill_rows"));
  ASSERT_TRUE(run_to_end(session, "create table kill_rows (id int) engine = innodb"));
  const std::string id = work_thread(session);
  ASSERT_FALSE(id.empty());
  const std::string rows = "select count(*) from " + table("kill_rows");

  struct Case {
    const char* what;
    std::string sql;
    // Seen in the process list once the statement runs on the server (a
    // read with the page the engine asks of it after it).
    std::string running;
  };
  const std::vector<Case> cases = {
      {"a sleep", "select sleep(300)", "Query select sleep(300)"},
      {"an insert behind a sleep", "insert into kill_rows select 1 from (select sleep(300)) x",
       "Query insert into kill_rows select 1 from (select sleep(300)) x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(run_to_end(session, "delete from kill_rows"));
    PendingCall stopped = execute(session, c.sql);
    ASSERT_TRUE(until([&] { return thread_seen(id).rfind(c.running, 0) == 0; })) << thread_seen(id);
    cancel(stopped.request);
    const bool answered = stopped.answers();
    if (!answered) (void)mytest::as_root("kill query " + id);  // lets the session go, to fail cleanly
    ASSERT_TRUE(answered) << "the stop waits for a statement that runs on: " << thread_seen(id);
    EXPECT_EQ(kind_of(stopped.get()), "Cancelled") << write_json(stopped.get().value);
    EXPECT_TRUE(until([&] { return thread_seen(id) == "Sleep"; })) << thread_seen(id);
    EXPECT_EQ(server_says(rows), "0");
    PendingCall next = execute(session, "select 1");
    ASSERT_TRUE(next.answers());
    EXPECT_EQ(next.get().kind, shell::CallAnswer::Kind::Ok) << write_json(next.get().value);
  }
  ASSERT_TRUE(run_to_end(session, "drop table kill_rows"));
}

// A statement that swallows the kill runs on: a procedure whose loop waits
// with DO SLEEP, which a kill query only wakes early, even behind a handler
// of every error (the server's own client fares the same on its first
// Ctrl+C). Its stop is answered as one the server runs on, once the moment
// has passed, never as if it had stopped it. Leaving it (the session
// closed, as "Reconnect without it" does) ends its server session, as the
// client's second Ctrl+C does, also when the session has one connection
// for everything and so none to end it from: the loop writes no row more.
TEST_F(MariaStops, ALoopThatSwallowsTheKillRunsOnUntilItsSessionIsLeft) {
  const std::string session = open_mysql("readWrite", true);
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(run_to_end(session, "drop table if exists kill_loop_rows"));
  ASSERT_TRUE(run_to_end(session, "create table kill_loop_rows (id int) engine = innodb"));
  ASSERT_TRUE(run_to_end(session, "drop procedure if exists kill_loop"));
  ASSERT_TRUE(run_to_end(session,
                         "create procedure kill_loop() begin declare continue handler for sqlexception begin end; "
                         "loop insert into kill_loop_rows values (1); do sleep(1); end loop; end"));
  const std::string id = work_thread(session);
  ASSERT_FALSE(id.empty());
  const std::string rows = "select count(*) from " + table("kill_loop_rows");
  struct Cleanup {
    std::string id;
    ~Cleanup() { (void)mytest::as_root("kill connection " + id); }
  } cleanup{id};

  PendingCall looping = execute(session, "call kill_loop()");
  ASSERT_TRUE(until([&] { return server_says(rows) != "0"; }));
  const std::size_t asleep = registry_clock->sleepers();
  cancel(looping.request);
  ASSERT_TRUE(registry_clock->wait_for_sleepers(asleep + 1)) << "the stop waits no moment";
  EXPECT_FALSE(looping.ready_within(0ms)) << "answered before the moment passed";
  registry_clock->advance(session::kStopGrace);
  ASSERT_TRUE(looping.answers());
  EXPECT_EQ(kind_of(looping.get()), "Cancelled") << write_json(looping.get().value);
  auto held = wait_stopped(session);
  ASSERT_TRUE(held) << "the session knows the statement runs on";
  EXPECT_EQ(thread_seen(id).rfind("Query ", 0), 0u) << thread_seen(id);

  ok("close_session", R"({"sessionId":")" + session + "\"}");
  ASSERT_TRUE(held->answers());
  EXPECT_TRUE(ran_on(held->get())) << write_json(held->get().value);
  EXPECT_EQ(end_of(held->get()), "givenUp") << write_json(held->get().value);
  EXPECT_TRUE(until([&] { return thread_seen(id).empty(); })) << "the loop runs on: " << thread_seen(id);
  const std::string after = server_says(rows);
  const std::string fresh = open_mysql();
  ASSERT_FALSE(fresh.empty());
  ASSERT_TRUE(run_to_end(fresh, "drop procedure kill_loop"));
  EXPECT_EQ(server_says(rows), after) << "the loop wrote on";
  ASSERT_TRUE(run_to_end(fresh, "drop table kill_loop_rows"));
}

}  // namespace
