// A dump, a load and a copy of rows while the server they read or write is
// restarted (shut down as an administrator restarting the service does, and
// started again on the same port): the restart comes when the work has
// reached a known point, on its own progress count. The work fails saying
// the server went, leaves no file behind (an older file stays whole) and no
// row in the target, the session reads as lost to the window, and a new
// session on the same connection works.
#include <chrono>
#include <fstream>
#include <thread>

#include "copy_fixture.h"
#include "dump_fixture.h"
#include "load_fixture.h"
#include "mysql_fixture.h"
#include "qv/commands/load_road.h"

using namespace qv;
using namespace qv::commands;
using namespace qv::commands::query_testing;

namespace {

enum class Server { Postgres, Maria };

class Restarts
    : public LoadCommandsFixture<DumpFixture<CopyCommandsFixture<MysqlStatementCommands<PostgresStatementCommands>>>> {
 protected:
  // The load's table is on the server of the case at hand.
  Server loading = Server::Postgres;
  ObjectPath table_path(const std::string& table) override {
    if (loading == Server::Maria) return mysql_table(table);
    return ObjectPath{{pg("PGT_DATABASE"), "public", "tables", table}};
  }

  static const char* name(Server s) { return s == Server::Postgres ? "PostgreSQL" : "MariaDB"; }
  std::string open_on(Server s) { return s == Server::Postgres ? open_pg() : open_mysql(); }
  static bool restart(Server s) {
    return s == Server::Postgres ? pgtest::cluster().restart() : mytest::server().restart();
  }
  // How each driver words a connection the server closed.
  static const char* went_away(Server s) {
    return s == Server::Postgres ? "the server went away: " : "Input/output error: ";
  }

  // The session whose server went is lost to the window (its transaction
  // read fails as a connection that may come back), and a new session on the
  // same server answers.
  void expect_lost_then_reconnects(Server s, const std::string& session, const std::string& what) {
    auto status = start("tx_status", parse_json(R"({"sessionId":")" + session + "\"}").value()).get();
    EXPECT_EQ(kind_of(status), "Connection") << what << write_json(status.value);
    const Json* data = status.value.find("data");
    const Json* retriable = data ? data->find("retriable") : nullptr;
    EXPECT_TRUE(retriable && retriable->is_bool() && retriable->as_bool()) << what << write_json(status.value);
    std::string again = open_on(s);
    ASSERT_FALSE(again.empty()) << what;
    EXPECT_EQ(first_cell(again, "select 40 + 2"), "42") << what;
  }
};

TEST_F(Restarts, ADumpWhoseServerRestartsAfterItsFirstTableLeavesNoFile) {
  for (Server server : {Server::Postgres, Server::Maria}) {
    for (bool older : {false, true}) {
      const std::string what = std::string(name(server)) + (older ? ", over an older file" : ", onto a new name");
      std::string s = open_on(server);
      ASSERT_FALSE(s.empty()) << what;
      ObjectPath path;
      if (server == Server::Postgres) {
        run_sql(s, "drop schema if exists restart_dump cascade");
        run_sql(s, "create schema restart_dump");
        run_sql(s, "create table restart_dump.a_first as select g as n from generate_series(1, 5) g");
        run_sql(s, "create table restart_dump.b_second as select g as n from generate_series(1, 5) g");
        path = ObjectPath{{pg("PGT_DATABASE"), "restart_dump"}};
      } else {
        const std::string db = "restart_dump_db";
        ASSERT_EQ(mytest::as_root("drop database if exists " + db + "; create database " + db + "; create table " + db +
                                  ".a_first (n int); insert into " + db + ".a_first values (1); create table " + db +
                                  ".b_second (n int); insert into " + db + ".b_second values (2); grant all on " + db +
                                  ".* to '" + my("MYT_USER") + "'@'127.0.0.1'"),
                  0);
        path = ObjectPath{{db}};
      }
      auto target = chosen_dump_target(older ? "over.sql" : "restart.sql");
      if (older) std::ofstream(target) << "an older file";
      int restarted = 0;
      auto run = start_dump(s, begin(s), path, target, [&](const DumpProgress& p) {
        if (p.tables == 1 && restarted++ == 0) EXPECT_TRUE(restart(server)) << what;
      });
      ASSERT_EQ(run.answer.wait_for(kHangGuard), std::future_status::ready) << what;
      auto a = run.answer.get();
      EXPECT_EQ(restarted, 1) << what;
      EXPECT_NE(a.kind, shell::CallAnswer::Kind::Ok) << what << write_json(a.value);
      EXPECT_NE(message_of(a).find(went_away(server)), std::string::npos) << what << write_json(a.value);
      if (older) EXPECT_EQ(file_text(target), "an older file") << what;
      else EXPECT_FALSE(std::filesystem::exists(target)) << what;
      EXPECT_FALSE(part_file_left(target)) << what;
      EXPECT_TRUE(sessions->request_ids().empty()) << what;
      expect_lost_then_reconnects(server, s, what);
    }
  }
}

// A load is one transaction: the rows of the batches sent before the
// restart are not in the table either.
TEST_F(Restarts, ALoadWhoseServerRestartsAfterItsFirstBatchLeavesTheTableEmpty) {
  for (Server server : {Server::Postgres, Server::Maria}) {
    const std::string what = name(server);
    loading = server;
    std::string s = open_on(server);
    ASSERT_FALSE(s.empty()) << what;
    run_sql(s, "drop table if exists restart_load");
    run_sql(s,
            "create table restart_load (id integer primary key, day date, customer text not null, note text, "
            "made text not null default 'x')");
    int restarted = 0;
    auto run = load_rows(s, "restart_load", chosen_file("restart.csv", orders_file(2500)), semicolons(), guessed(),
                         [&](const std::string&, std::uint64_t n) {
                           if (n == 1000 && restarted++ == 0) EXPECT_TRUE(restart(server)) << what;
                         });
    EXPECT_EQ(restarted, 1) << what;
    EXPECT_NE(run.answer.kind, shell::CallAnswer::Kind::Ok) << what << write_json(run.answer.value);
    EXPECT_EQ(message_of(run.answer).rfind(went_away(server), 0), 0u) << what << write_json(run.answer.value);
    ASSERT_FALSE(run.progress.empty()) << what;
    EXPECT_EQ(run.progress.front(), R"({"rows":"1000"})") << what;
    expect_lost_then_reconnects(server, s, what);
    std::string reader = open_on(server);
    EXPECT_EQ(count_of(reader, "restart_load"), "0") << what;
  }
}

// A copy from PostgreSQL into MariaDB reads its source whole, then writes
// the target in batches. The source is restarted while it is read: its
// backend waits at the 15,000th row on a lock another session holds, and the
// restart comes once the server shows it waiting there. The target is
// restarted at the copy's first count, once its first batch is in.
TEST_F(Restarts, ACopyWhoseSourceOrTargetRestartsLeavesTheTargetEmpty) {
  std::string setup = open_pg();
  ASSERT_FALSE(setup.empty());
  run_sql(setup, "drop table if exists restart_from");
  run_sql(setup, "drop table if exists restart_waiting");
  run_sql(setup, "create table restart_from as select g as n from generate_series(1, 3000) g");
  run_sql(setup, "create table restart_waiting as select g as n from generate_series(1, 20000) g");
  run_sql(setup,
          "create or replace function public.restart_wait_at(n int) returns boolean language plpgsql as $$ begin if n "
          "= 15000 then perform pg_advisory_lock(4242); end if; return true; end $$");
  run_sql(setup, "alter table restart_waiting enable row level security");
  run_sql(setup, "alter table restart_waiting force row level security");
  run_sql(setup, "create policy wait_there on restart_waiting using (public.restart_wait_at(n))");
  for (Server restarting : {Server::Postgres, Server::Maria}) {
    const bool source = restarting == Server::Postgres;
    const std::string what = std::string("restarting the ") + (source ? "source" : "target");
    std::string holder = open_pg();
    ASSERT_FALSE(holder.empty()) << what;
    if (source) run_sql(holder, "select pg_advisory_lock(4242)");
    std::string pg_s = open_pg();
    std::string maria = open_mysql();
    ASSERT_FALSE(pg_s.empty()) << what;
    ASSERT_FALSE(maria.empty()) << what;
    run_sql(maria, "drop table if exists restart_into");
    run_sql(maria, "create table restart_into (n int)");
    bool restarted = false;
    std::thread while_read;
    if (source)
      while_read = std::thread([&] {
        const std::string waiting =
            "-c 'select 1 / count(*) from pg_stat_activity where wait_event_type = $$Lock$$ and wait_event = "
            "$$advisory$$' 2>/dev/null";
        for (auto until = std::chrono::steady_clock::now() + kHangGuard; pgtest::psql_superuser(waiting) != 0;) {
          if (std::chrono::steady_clock::now() > until) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        restarted = restart(restarting);
      });
    int ticks = 0;
    auto run = copy_with(begin(pg_s),
                         ask_of(pg_s, maria, pg_table(source ? "restart_waiting" : "restart_from"),
                                to_json(mysql_table("restart_into"))),
                         [&](std::uint64_t) {
                           if (!source && ticks++ == 0) restarted = restart(restarting);
                         });
    if (while_read.joinable()) while_read.join();
    EXPECT_TRUE(restarted) << what;
    EXPECT_NE(run.answer.kind, shell::CallAnswer::Kind::Ok) << what << write_json(run.answer.value);
    EXPECT_NE(message_of(run.answer).find(went_away(restarting)), std::string::npos)
        << what << write_json(run.answer.value);
    EXPECT_TRUE(run.ticks->closed()) << what;
    expect_lost_then_reconnects(restarting, source ? pg_s : maria, what);
    std::string reader = open_mysql();
    EXPECT_EQ(rows_of(reader, "select count(*) from restart_into"), "0") << what;
  }
  EXPECT_TRUE(sessions->request_ids().empty());
}

}  // namespace
