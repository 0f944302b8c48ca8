// The program against a PostgreSQL 15 cluster, driven through qv-call as a
// window drives it: a saved connection opened, rows streamed in acknowledged
// chunks, running statements cancelled.
#include "pg_cluster.h"
#include "program_fixture.h"

using namespace qv;
using namespace qv::lifecycle::testing;
using namespace std::chrono_literals;

namespace {

const auto* g_pg_env = ::testing::AddGlobalTestEnvironment(new pgtest::ClusterEnv("qv-lifecycle-pg"));

// The error kind of an error answer line ("" when the line is no error).
std::string error_kind(const std::string& line) {
  auto parsed = parse_json(line);
  const Json* e = parsed.ok() ? parsed->find("error") : nullptr;
  const Json* kind = e ? e->find("kind") : nullptr;
  return kind && kind->is_string() ? kind->as_string() : std::string();
}

class ProgramOnPostgres : public ProgramTest {
 protected:
  void SetUp() override {
    if (!pgtest::ready()) GTEST_SKIP() << pgtest::kMissing;
    // One read brings back more than the default page of 500 rows.
    ASSERT_NO_FATAL_FAILURE(start_program());
  }

  // Saves the cluster's connection with its password in the vault and opens
  // a session on it as a window does, with no password typed.
  std::string open_session() {
    auto f = [](const char* key) { return pgtest::fact(key); };
    unlock_secrets();
    std::string id = save_connection(connection_draft({{"name", "Shop"},
                                                       {"kind", "postgres"},
                                                       {"host", f("PGT_HOST")},
                                                       {"port", Json(std::stoi(f("PGT_PORT")))},
                                                       {"database", f("PGT_DATABASE")},
                                                       {"username", f("PGT_USER")}}),
                                     f("PGT_PASSWORD"));
    return text_at(call_data(open_saved(id)), "id");
  }
  // The same with the saved connection's one-socket setting.
  std::string open_session_shaped(bool one_socket) {
    auto f = [](const char* key) { return pgtest::fact(key); };
    unlock_secrets();
    std::string id = save_connection(connection_draft({{"name", "Shop"},
                                                       {"kind", "postgres"},
                                                       {"host", f("PGT_HOST")},
                                                       {"port", Json(std::stoi(f("PGT_PORT")))},
                                                       {"database", f("PGT_DATABASE")},
                                                       {"username", f("PGT_USER")},
                                                       {"shareOneConnection", Json(one_socket)}}),
                                     f("PGT_PASSWORD"));
    return text_at(call_data(open_saved(id)), "id");
  }
  // Runs pg_sleep(30), cancels it once the server is inside the sleep, and
  // answers the statement's answer line.
  std::string cancelled_sleep(const std::string& session) {
    const std::string request = begin(session);
    Proc sleep({QV_CALL, "execute_query", execute_args(session, request, "select pg_sleep(30)")}, home.env());
    EXPECT_TRUE(pgtest::sleep_seen());
    EXPECT_EQ(home.call("cancel_query", R"({"requestId":")" + request + "\"}").first, 0);
    auto [status, lines] = Proc::rest(sleep);
    EXPECT_EQ(status, 1);
    return lines.empty() ? std::string() : lines.back();
  }
};

TEST_F(ProgramOnPostgres, RowsStreamInAcknowledgedChunksThroughTheBridge) {
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  auto [status, lines] = execute(session, "select g, 'row ' || g as label from generate_series(1, 1001) g");
  ASSERT_EQ(status, 0);
  // Three chunk messages, the end marker, then the answer, which comes only
  // once qv-call has acknowledged the last chunk.
  ASSERT_EQ(lines.size(), 5u);
  const std::vector<std::pair<std::uint64_t, std::size_t>> shapes = {{0, 500}, {1, 500}, {2, 1}};
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    auto m = parse_json(lines[i]);
    ASSERT_TRUE(m.ok()) << lines[i];
    const Json* data = m->find("message") ? m->find("message")->find("data") : nullptr;
    ASSERT_TRUE(data && data->find("seq") && data->find("rows")) << lines[i];
    EXPECT_EQ(data->find("seq")->as_uint(), shapes[i].first);
    EXPECT_EQ(data->find("rows")->as_array().size(), shapes[i].second);
  }
  EXPECT_TRUE(contains(lines[3], "\"end\":true")) << lines[3];
  Json outcome = call_data({status, lines[4]});
  ASSERT_TRUE(outcome.find("rows")) << lines[4];
  EXPECT_EQ(outcome.find("rows")->as_uint(), 1001u);
}

TEST_F(ProgramOnPostgres, ACancelledSleepAnswersCancelledAndTheSessionGoesOn) {
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  // A sleep that ran its course would answer rows, not Cancelled.
  const std::string answer = cancelled_sleep(session);
  EXPECT_EQ(error_kind(answer), "Cancelled") << answer;
  auto [status, lines] = execute(session, "select 1");
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(call_data({status, lines.back()}).find("rows")->as_uint(), 1u);

  // Inside a transaction the cancelled statement leaves it failed.
  ASSERT_EQ(execute(session, "begin").first, 0);
  const std::string in_tx = cancelled_sleep(session);
  EXPECT_EQ(error_kind(in_tx), "Cancelled") << in_tx;
  Json state = call_data(home.call("tx_status", R"({"sessionId":")" + session + "\"}"));
  EXPECT_EQ(text_at(state, "state"), "failed") << write_json(state);
  // Rolled back, so that the close is not held by an open transaction.
  call_data(home.call("run_transaction", R"({"sessionId":")" + session + R"(","command":"rollback"})"));
}

// The program left behind a statement that takes its cancel and runs on (it
// swallows query_canceled and sleeps again), stopped inside a transaction
// that inserted a row: on either shape of session the server ends the
// backend as the program goes, rolling the transaction back and letting go
// of its lock, rather than running it on for a client that is gone.
TEST_F(ProgramOnPostgres, TheExitEndsTheBackendOfAStatementThatIgnoresItsCancel) {
  const std::string loop =
      "do $$ begin loop begin perform pg_sleep(60); exception when query_canceled then null; end; end loop; end $$";
  auto server_says = [](const std::string& sql) { return pgtest::psql_superuser_value(sql); };
  // The lock timeout only keeps a lock still held from hanging the test.
  auto as_superuser = [](const std::string& sql) {
    return pgtest::psql_superuser("-c \"set client_min_messages = warning\" -c \"set lock_timeout = '60s'\" -c \"" +
                                  sql + "\"");
  };
  for (bool one_socket : {true, false}) {
    SCOPED_TRACE(one_socket ? "one socket" : "two sockets");
    // A table of each case's own: a backend a failing case leaves behind
    // holds its lock on its own table only.
    const std::string table = one_socket ? "left_rows_one" : "left_rows_two";
    ASSERT_EQ(as_superuser("drop table if exists " + table), 0);
    ASSERT_EQ(as_superuser("create table " + table + " (id int)"), 0);
    ASSERT_EQ(as_superuser("grant all on " + table + " to " + pgtest::fact("PGT_USER")), 0);
    if (!program) ASSERT_NO_FATAL_FAILURE(start_program());
    const std::string session = open_session_shaped(one_socket);
    ASSERT_FALSE(session.empty());
    call_data(home.call("run_transaction", R"({"sessionId":")" + session + R"(","command":"begin"})"));
    ASSERT_EQ(execute(session, "insert into " + table + " values (1)").first, 0);
    auto [pid_status, pid_lines] = execute(session, "select pg_backend_pid()::text");
    ASSERT_EQ(pid_status, 0);
    ASSERT_FALSE(pid_lines.empty());
    auto chunk = parse_json(pid_lines.front());
    const Json* rows = chunk.ok() && chunk->find("message") && chunk->find("message")->find("data")
                           ? chunk->find("message")->find("data")->find("rows")
                           : nullptr;
    ASSERT_TRUE(rows && rows->is_array() && !rows->as_array().empty()) << pid_lines.front();
    const std::string backend = rows->as_array()[0].as_array()[0].as_string();

    const std::string request = begin(session);
    Proc running({QV_CALL, "execute_query", execute_args(session, request, loop)}, home.env());
    ASSERT_TRUE(pgtest::sleep_seen());
    EXPECT_EQ(cancel_and_finish(running, request), "Cancelled");
    home.call("frame_action", R"({"action":"close"})");
    EXPECT_EQ(home.call("confirm_exit").first, 0);
    EXPECT_EQ(program->wait(), 0) << program->stderr_text();
    program.reset();

    EXPECT_TRUE(eventually([&] {
      return server_says("select count(*) from pg_stat_activity where pid = " + backend) == "0";
    })) << "the backend outlived the program: "
        << server_says("select state || ' ' || query from pg_stat_activity where pid = " + backend);
    EXPECT_EQ(server_says("select count(*) from " + table), "0") << "its transaction was rolled back";
    EXPECT_EQ(as_superuser("alter table " + table + " add column later int"), 0);
    EXPECT_EQ(as_superuser("drop table " + table), 0);
  }
}

// Rows as wide as a window's socket holds, or wider once written (nine
// cells of 64 KiB; four of 64 KiB of control bytes, each \u0001 in JSON)
// reach the window whole, in chunks far below what its socket holds, and a
// call made on the same socket meanwhile is answered.
class ProgramOnPostgresWholeReads : public ProgramOnPostgres {
 protected:
  void SetUp() override {
    if (!pgtest::ready()) GTEST_SKIP() << pgtest::kMissing;
    // The whole result within one read's bounds.
    ASSERT_NO_FATAL_FAILURE(start_program(R"({"fetchRowLimit":10000,"fetchByteLimit":4294967295})"));
  }
};

TEST_F(ProgramOnPostgresWholeReads, RowsWiderThanTheSocketComeInSeveralChunksAndTheSocketGoesOn) {
  struct Case {
    const char* sql;
    std::size_t rows, columns;
    std::string cell;
  };
  const Case cases[] = {
      {"select repeat(chr(97), 65536) as c0, repeat(chr(97), 65536) as c1, repeat(chr(97), 65536) as c2, "
       "repeat(chr(97), 65536) as c3, repeat(chr(97), 65536) as c4, repeat(chr(97), 65536) as c5, "
       "repeat(chr(97), 65536) as c6, repeat(chr(97), 65536) as c7, repeat(chr(97), 65536) as c8 "
       "from generate_series(1, 500)",
       500, 9, std::string(65536, 'a')},
      {"select repeat(chr(1), 65536) as c0, repeat(chr(1), 65536) as c1, repeat(chr(1), 65536) as c2, "
       "repeat(chr(1), 65536) as c3 from generate_series(1, 200)",
       200, 4, std::string(65536, '\x01')},
  };
  const std::string session = open_session();
  ASSERT_FALSE(session.empty());
  auto window = WindowSocket::open(home);
  ASSERT_TRUE(window);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    expect_wide_rows_whole(*window, session, c.sql, c.rows, c.columns, c.cell);
  }
  EXPECT_TRUE(window->call("app_info", "{}").is_object());
  EXPECT_FALSE(contains(home.log_text(), "stopped reading"));
}

}  // namespace
