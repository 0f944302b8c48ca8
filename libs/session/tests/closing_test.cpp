// Closing a session of one connection while a statement still holds that
// connection: the statement's server session is ended through a short
// connection of the session's own, opened for it and closed again, within
// the close's wait; nothing of it when nothing holds the connection.
#include <gtest/gtest.h>

#include <algorithm>

#include "support.h"

namespace qv::session::test {
namespace {

struct ClosingOneConnection : EngineFixture {
  const std::string session = "one";
  std::atomic<int> reopened{0};

  // A session of one connection on the fake driver, its server session "7",
  // that opens its short connection with `reopen`.
  void enter(SessionReopener reopen) {
    {
      std::lock_guard l(script->m);
      script->capabilities.duties = {Duty::Sessions, Duty::EndSession};
    }
    driver::ConnectRequest req;
    req.config = std::make_shared<ConnectionConfig>();
    req.application_name = "quorvantel work";
    auto work = run(runtime, drivers->driver_for(DbKind::Postgres).open_connection(req, std::nullopt));
    ASSERT_TRUE(work);
    SessionEntry e;
    e.info.id = SessionId{session};
    e.info.capabilities.duties = {Duty::Sessions, Duty::EndSession};
    e.info.shares_one_connection = true;
    e.own_server_ids = {"7"};
    e.work_handle = e.meta_handle = std::make_shared<ConnectionHandle>(std::move(*work));
    e.last_used = clock.steady_now();
    e.reopen = std::move(reopen);
    ASSERT_TRUE(registry->insert_session(session, std::move(e)));
  }
  // An opener that opens a connection on the fake driver.
  SessionReopener fake_opener() {
    return [this](Registry) -> Answer<std::unique_ptr<driver::DriverConnection>> {
      ++reopened;
      driver::ConnectRequest req;
      req.config = std::make_shared<ConnectionConfig>();
      req.application_name = "quorvantel close";
      co_return co_await drivers->driver_for(DbKind::Postgres).open_connection(req, std::nullopt);
    };
  }
  // A statement of the session runs: its request claimed, the connection
  // held until the answer is dropped, which ends the request too.
  struct Running {
    Registry registry;
    std::string request;
    HeldConnection connection;
    ~Running() { registry->end_request(request); }
  };
  std::unique_ptr<Running> statement_runs() {
    auto request = begin(session);
    EXPECT_TRUE(registry->claim_request(request, session));
    auto handle = registry->find_work_session(session);
    EXPECT_TRUE(handle);
    auto held = run(runtime, hold(*handle));
    EXPECT_TRUE(held);
    return std::unique_ptr<Running>(new Running{registry, request, std::move(*held)});
  }
  long count(const std::string& call) {
    auto calls = script->calls_copy();
    return std::count(calls.begin(), calls.end(), call);
  }
};

// With a statement holding the connection, the short connection is opened,
// ends the session's server session and is closed before the close waits
// for the statement; with nothing holding it, none is opened at all.
TEST_F(ClosingOneConnection, AHeldConnectionIsEndedOnAShortConnectionOfItsOwn) {
  for (bool held : {true, false}) {
    SCOPED_TRACE(held ? "a statement holds the connection" : "nothing holds it");
    {
      std::lock_guard l(script->m);
      script->calls.clear();
    }
    reopened = 0;
    ASSERT_NO_FATAL_FAILURE(enter(fake_opener()));
    std::unique_ptr<Running> statement;
    if (held) statement = statement_runs();
    auto closing = start(runtime, close_sessions(registry, session));
    if (held) {
      // The statement lets go of the connection only once its server session
      // was ended elsewhere, as a server that ends the backend makes it.
      ASSERT_TRUE(eventually([&] { return count("close") == 1; }));
      EXPECT_EQ(count("end session 7"), 1);
      statement.reset();
    }
    ASSERT_TRUE(finish(closing));
    EXPECT_EQ(reopened.load(), held ? 1 : 0);
    EXPECT_EQ(count("open quorvantel close"), held ? 1 : 0);
    EXPECT_EQ(count("end session 7"), held ? 1 : 0);
    EXPECT_EQ(count("close"), held ? 2 : 1) << "the short connection and the session's own are closed";
    std::lock_guard l(script->m);
    EXPECT_EQ(script->open_connections, 0);
  }
}

// The short connection is bounded by the close's wait: an opener that never
// answers is given up after it with a warning, one that fails is logged with
// its error; the close goes on and succeeds either way, and never ends the
// server session on the session's own connection.
TEST_F(ClosingOneConnection, AShortConnectionThatCannotBeHadIsBoundedAndLogged) {
  struct Case {
    const char* name;
    bool answers;  // the opener answers its failure; otherwise it never answers
    const char* warning;
  };
  for (const Case& c :
       {Case{"the server refuses it", true,
             "the statement that held a closing session's connection could not be ended on the server"},
        Case{"the server never answers", false,
             "the statement that held a closing session's connection could not be ended on the server in time"}}) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    {
      std::lock_guard l(script->m);
      script->calls.clear();
    }
    const bool answers = c.answers;
    ASSERT_NO_FATAL_FAILURE(enter([answers](Registry) -> Answer<std::unique_ptr<driver::DriverConnection>> {
      // Cut off by the close's deadline, it still answers an error.
      if (!answers) {
        rt::CancelSignal never;
        if (!co_await never.wait()) co_return err(AppError::cancelled());
      }
      co_return err(AppError::connection("too many clients already", true));
    }));
    auto statement = statement_runs();
    auto closing = start(runtime, close_sessions(registry, session));
    if (!c.answers) {
      ASSERT_TRUE(clock.wait_for_sleepers(1));
      clock.advance(kCloseWait);
    }
    ASSERT_TRUE(eventually([&] { return logs.count(c.warning) == 1; }));
    if (c.answers) {
      std::lock_guard l(logs.m);
      auto e = std::find_if(logs.events.begin(), logs.events.end(),
                            [&](const store::LogEvent& e) { return e.message == c.warning; });
      ASSERT_NE(e, logs.events.end());
      EXPECT_EQ(e->level, store::LogLevel::Warn);
      EXPECT_EQ(
          e->fields,
          (std::vector<std::pair<std::string, std::string>>{{"error", "connection failed: too many clients already"}}));
    }
    statement.reset();
    ASSERT_TRUE(finish(closing));
    EXPECT_EQ(count("end session 7"), 0);
    EXPECT_EQ(count("close"), 1) << "the session's own connection is closed as ever";
  }
}

}  // namespace
}  // namespace qv::session::test
