// Closing a session behind a statement that does not stop by itself, against
// the test program's throw-away MariaDB server (mariadb_server.h), read back
// with the server's own client as its root.
#include <chrono>
#include <thread>

#include "mysql_fixture.h"

using namespace qv;
using namespace qv::commands::query_testing;

namespace {

class MariaClosing : public MysqlStatementCommands<> {
 protected:
  // The test server saved as a connection of one or two sockets.
  std::string save_shaped(bool one_socket) {
    Json saved =
        ok("save_connection", R"({"draft":{"name":"maria","production":false,"colour":"","access":"readWrite",)"
                              R"("shareOneConnection":)" +
                                  std::string(one_socket ? "true" : "false") +
                                  R"(,"projectId":"default","noHistory":false,"kind":"mysql","host":")" +
                                  my("MYT_HOST") + R"(","port":)" + my("MYT_PORT") + R"(,"database":")" +
                                  my("MYT_DATABASE") + R"(","username":")" + my("MYT_USER") +
                                  R"(","tls":{"mode":"off"}},"secrets":{"password":")" + my("MYT_PASSWORD") + "\"}}");
    const Json* id = saved.find("id");
    return id && id->is_string() ? id->as_string() : std::string();
  }
  static std::string in_db(const std::string& name) { return my("MYT_DATABASE") + "." + name; }
  static std::string root(const std::string& sql) { return mytest::root_value(sql); }
};

// A procedure whose handler swallows every error, the kill of its statement
// among them, and writes a row a second: stopped, then its session closed.
// On every shape the server's thread is gone after the close, its
// transaction rolled back and its row lock let go, and no row is written
// any more.
TEST_F(MariaClosing, ClosingASessionEndsTheThreadOfAProcedureThatIgnoresItsCancel) {
  const std::string setup = open_mysql();
  ASSERT_FALSE(setup.empty());
  run_to_end(setup, "drop procedure if exists tick");
  run_to_end(setup, "drop table if exists ticks, held");
  ASSERT_TRUE(run_to_end(setup, "create table ticks (id int auto_increment primary key) engine=InnoDB"));
  ASSERT_TRUE(run_to_end(setup, "create table held (id int primary key, v int) engine=InnoDB"));
  ASSERT_TRUE(run_to_end(setup, "insert into held values (1, 0)"));
  ASSERT_TRUE(run_to_end(setup,
                         "create procedure tick() begin declare continue handler for sqlexception begin end; "
                         "loop insert into ticks values (); do sleep(1); end loop; end"));

  struct Case {
    const char* name;
    bool one_socket;
    bool transaction;  // the procedure runs inside one that holds the row's lock
  };
  for (const Case& c : {Case{"one socket, in a transaction", true, true}, Case{"one socket, autocommit", true, false},
                        Case{"two sockets, in a transaction", false, true}}) {
    SCOPED_TRACE(c.name);
    // The lock waits only keep a lock that a failing case left held from
    // hanging the test.
    ASSERT_EQ(mytest::as_root("set session lock_wait_timeout = 60; set session innodb_lock_wait_timeout = 60; "
                              "truncate table " +
                              in_db("ticks") + "; update " + in_db("held") + " set v = 0"),
              0);
    const std::string connection = save_shaped(c.one_socket);
    ASSERT_FALSE(connection.empty());
    const std::string session = open_session(connection);
    ASSERT_FALSE(session.empty());
    const std::string thread = first_cell(session, "select connection_id()").value_or("0");
    if (c.transaction) {
      ASSERT_TRUE(run_to_end(session, "start transaction"));
      ASSERT_TRUE(run_to_end(session, "update held set v = v + 1 where id = 1"));
    }
    const std::string ticks = "select count(*) from " + in_db("ticks");
    const std::string thread_rows = "select count(*) from information_schema.processlist where id = " + thread;

    PendingCall running = execute(session, "call tick()");
    ASSERT_TRUE(until([&] {
      return root("select info from information_schema.processlist where id = " + thread) == "do sleep(1)";
    })) << "the procedure runs";
    cancel(running.request);
    ASSERT_TRUE(running.answers());
    EXPECT_EQ(kind_of(running.get()), "Cancelled") << write_json(running.get().value);
    auto held = wait_stopped(session);
    ASSERT_TRUE(held) << "the session knows its working connection is still busy";
    if (!c.transaction) {
      // Rows committed after the cancel: the procedure ran on.
      const int seen = std::stoi(root(ticks));
      EXPECT_TRUE(until([&] { return std::stoi(root(ticks)) > seen; }));
    }

    ok("close_session", R"({"sessionId":")" + session + "\"}");
    ASSERT_TRUE(held->answers());
    EXPECT_TRUE(until([&] { return root(thread_rows) == "0"; }))
        << "the thread still runs: "
        << root("select command, info from information_schema.processlist where id = " + thread);
    const std::string written = root(ticks);
    if (c.transaction) EXPECT_EQ(written, "0") << "its transaction was rolled back";
    // Another session's change of the locked row waits for no lock.
    EXPECT_EQ(mytest::as_root("set session innodb_lock_wait_timeout = 60; update " + in_db("held") +
                              " set v = 10 where id = 1"),
              0);
    EXPECT_EQ(root("select v from " + in_db("held")), "10");
    EXPECT_EQ(root(ticks), written) << "no row was written after the thread was gone";
  }
  EXPECT_EQ(mytest::as_root("set session lock_wait_timeout = 60; drop procedure " + in_db("tick") + "; drop table " +
                            in_db("ticks") + ", " + in_db("held")),
            0);
}

}  // namespace
