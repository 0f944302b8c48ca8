// A stop is told as the server carried it out. The request waits a moment
// for the server's own answer and answers with it; a server that says
// nothing in that moment keeps its statement, the request is answered as
// cancelled, the session says the statement still runs, what it still
// sends reaches nobody, and once it ends its end is told: its rows and
// counts with the transaction it left, the server's refusal, or its session
// given up as the session closes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support.h"

namespace qv::session::test {
namespace {

using Answered = std::future<std::optional<qv::Result<QueryOutcome, AppError>>>;

struct LeftRunning : EngineFixture {
  rt::CancelSignal server_ends;  // the statement's own end, the server's say
  std::string session;

  // The slow statements send their first rows (the read) or nothing (the
  // write), take the cancel and run on until `server_ends`; the read then
  // sends a row of its own. Any other reads one row. Each carries its own
  // limit, so that it runs as written, unpaged.
  void SetUp() override {
    EngineFixture::SetUp();
    script_statements();
  }
  // The statements, each waiting on the `server_ends` of the moment.
  void script_statements() {
    driver::testing::FakeStatement slow = driver::testing::counted_rows(2);
    slow.runs_until = server_ends;
    slow.late_rows = {driver::Row{std::string("late")}};
    script->set("select n from slow limit 10", slow);
    driver::testing::FakeStatement write;
    write.affected = 1;
    write.runs_until = server_ends;
    script->set("insert into slow_rows values (1)", write);
    driver::testing::FakeStatement refused = driver::testing::counted_rows(2);
    refused.runs_until = server_ends;
    refused.late_error = AppError::query("duplicate key value", std::string("23505"));
    script->set("select n from refused limit 10", refused);
    driver::testing::FakeStatement stopped = driver::testing::counted_rows(2);
    stopped.stall = true;
    script->set("select n from stopped limit 10", stopped);
    script->fallback = driver::testing::counted_rows(1);
  }
  Answered run_on(const std::string& sql, const std::string& request, std::shared_ptr<RecordingSink> sink) {
    return start(runtime, run_statement(sql, RowsWanted{}, registry, session, request, std::move(sink), FetchLimits{}));
  }
  // Runs a slow statement until it reached the server (its first rows taken,
  // for a read), then stops it.
  Answered stop(const std::string& sql, const std::string& request, std::shared_ptr<RecordingSink> sink,
                std::size_t rows_first) {
    auto running = run_on(sql, request, sink);
    EXPECT_TRUE(eventually([&] {
      auto calls = script->calls_copy();
      return sink->count() == rows_first && std::find(calls.begin(), calls.end(), "execute " + sql) != calls.end();
    }));
    EXPECT_TRUE(registry->signal_request_cancel(request));
    return running;
  }
  StoppedStatement told(const std::optional<std::string>& request) {
    auto answer = run(runtime, wait_for_stopped_statement(registry, session, request));
    EXPECT_TRUE(answer) << (answer ? "" : message_of(answer.error()));
    return answer ? *answer : StoppedStatement{};
  }
  std::vector<std::string> cells(const std::vector<ResultChunk>& chunks) {
    std::vector<std::string> out;
    for (const auto& c : chunks)
      for (const auto& row : std::get<RowChunk>(c.value).rows) out.push_back(row.at(0).value_or("NULL"));
    return out;
  }
};

StatementEnd finished(std::uint64_t rows, std::optional<std::string> affected, std::optional<TxState> tx) {
  return StatementEnd{StatementEnd::Finished{rows, std::move(affected), tx}};
}

// What the server says within the stop's moment is the request's answer:
// a statement that ran to its end answers with its rows and counts, never
// as cancelled, and one the server stopped answers as cancelled at once.
// None of them ran on.
TEST_F(LeftRunning, WhatTheServerSaysInTheStopsMomentIsTheAnswer) {
  session = add_fake_session();
  struct Case {
    std::string sql;
    std::size_t rows_first;
    bool server_ends_it;
    std::optional<std::uint32_t> rows;  // none: answered as cancelled
    std::optional<std::string> affected;
  };
  const std::vector<Case> cases = {
      {"select n from slow limit 10", 1, true, 3, std::nullopt},
      {"insert into slow_rows values (1)", 0, true, 0, "1"},
      {"select n from stopped limit 10", 1, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto sink = std::make_shared<RecordingSink>(registry, true);
    const std::string request = begin(session);
    auto answered = stop(c.sql, request, sink, c.rows_first);
    if (c.server_ends_it) {
      ASSERT_TRUE(clock.wait_for_sleepers(1)) << "the stop waits its moment";
      EXPECT_EQ(answered.wait_for(0s), std::future_status::timeout) << "answered before the server said anything";
      server_ends.cancel();
    }
    auto out = finish(answered);
    if (c.rows) {
      ASSERT_TRUE(out) << message_of(out.error());
      EXPECT_EQ(out->rows, *c.rows);
      EXPECT_EQ(out->affected, c.affected);
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), AppError::cancelled());
    }
    EXPECT_EQ(told(request), StoppedStatement{}) << "it did not run on";
    server_ends = rt::CancelSignal();
    script_statements();
    session = add_fake_session();
  }
}

// The server says nothing in the stop's moment: the request answers as
// cancelled, the session says the statement still runs, and the next
// statement waits behind it. Once the server ends it, its end is told with
// every row it gave and the transaction it left, kept for a later ask; the
// next statement reads its own row and nothing of the stopped one's.
TEST_F(LeftRunning, PastItsMomentTheStopAnswersAndTheEndIsToldOnceItComes) {
  struct Case {
    std::string sql;
    std::size_t rows_first;
    TxState tx;
    StatementEnd end;
  };
  const std::vector<Case> cases = {
      {"select n from slow limit 10", 1, TxState::Open, finished(3, std::nullopt, TxState::Open)},
      {"insert into slow_rows values (1)", 0, TxState::Idle, finished(0, "1", TxState::Idle)},
      {"select n from refused limit 10", 1, TxState::Failed,
       StatementEnd{StatementEnd::Failed{AppError::query("duplicate key value", std::string("23505"))}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    {
      std::lock_guard l(script->m);
      script->capabilities.transactions = true;
      script->tx = TxStatus{c.tx, std::nullopt};
    }
    session = add_fake_session();
    auto first = std::make_shared<RecordingSink>(registry, true);
    const std::string request = begin(session);
    auto answered = stop(c.sql, request, first, c.rows_first);
    ASSERT_TRUE(clock.wait_for_sleepers(1)) << "the stop waits its moment";
    clock.advance(kStopGrace);
    auto cancelled = finish(answered);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), AppError::cancelled());
    EXPECT_TRUE(registry->request_ids().empty()) << "the cancelled request has ended";

    auto left = registry->left_statement(session);
    ASSERT_TRUE(left);
    ASSERT_TRUE(*left) << "the session knows its working connection is still busy";
    const long held = left->use_count();
    auto waited = start(runtime, wait_for_stopped_statement(registry, session, request));
    // The server ends the statement only once the wait holds it.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); left->use_count() == held;) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "the wait never took the stopped statement";
      std::this_thread::yield();
    }
    auto next_sink = std::make_shared<RecordingSink>(registry, true);
    auto next_request = begin(session);
    auto next = run_on("select n from t limit 10", next_request, next_sink);
    EXPECT_EQ(waited.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(next.wait_for(0s), std::future_status::timeout);

    server_ends.cancel();
    auto was = finish(waited);
    ASSERT_TRUE(was) << message_of(was.error());
    const StoppedStatement expected{true, c.end, false};
    EXPECT_EQ(*was, expected);
    auto outcome = finish(next);
    ASSERT_TRUE(outcome) << message_of(outcome.error());
    EXPECT_EQ(cells(next_sink->chunks()), std::vector<std::string>{"1"});
    for (const auto& ch : next_sink->chunks()) EXPECT_EQ(std::get<RowChunk>(ch.value).request_id.value, next_request);
    EXPECT_EQ(cells(first->chunks()).size(), c.rows_first * 2);
    EXPECT_EQ(told(request), expected) << "kept for a later ask";
    EXPECT_EQ(told(std::nullopt), StoppedStatement{}) << "nothing is left running now";
    server_ends = rt::CancelSignal();
    script_statements();
  }
}

// A statement that ran on past its stop and ended while the cancel sent for
// it was still on its way to the server: its end is told at once, with the
// connection said to wait for that cancel; asked again, it answers once the
// cancel has arrived, with the transaction it left, and the connection no
// longer waits then, nor when it is asked after the connection went on.
TEST_F(LeftRunning, AnEndToldWhileItsCancelIsOnItsWayIsToldAgainOnceItArrived) {
  rt::CancelSignal arrives;
  {
    std::lock_guard l(script->m);
    script->capabilities.transactions = true;
    script->tx = TxStatus{TxState::Idle, std::nullopt};
  }
  session = add_fake_session();
  const std::string request = begin(session);
  auto answered = stop("insert into slow_rows values (1)", request, std::make_shared<RecordingSink>(registry, true), 0);
  {
    // The cancel went out with the stop, and is not at the server yet.
    std::lock_guard l(script->m);
    script->cancel_arrives = arrives;
  }
  ASSERT_TRUE(clock.wait_for_sleepers(1)) << "the stop waits its moment";
  clock.advance(kStopGrace);
  auto cancelled = finish(answered);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), AppError::cancelled());

  auto waited = start(runtime, wait_for_stopped_statement(registry, session, request));
  server_ends.cancel();
  auto first = finish(waited);
  ASSERT_TRUE(first) << message_of(first.error());
  EXPECT_EQ(*first, (StoppedStatement{true, finished(0, "1", std::nullopt), true}));

  auto again = start(runtime, wait_for_stopped_statement(registry, session, request));
  EXPECT_EQ(again.wait_for(0s), std::future_status::timeout) << "answered while the cancel is still on its way";
  arrives.cancel();
  auto second = finish(again);
  ASSERT_TRUE(second) << message_of(second.error());
  const StoppedStatement settled{true, finished(0, "1", TxState::Idle), false};
  EXPECT_EQ(*second, settled);
  EXPECT_TRUE(eventually([&] {
    auto left = registry->left_statement(session);
    return left && !*left;
  })) << "the connection never went on";
  EXPECT_EQ(told(request), settled) << "kept as the connection left it";
}

// A count only reads: it is cancelled at once, its statement left running.
TEST_F(LeftRunning, ACountIsCancelledAtOnce) {
  session = add_fake_session();
  driver::testing::FakeStatement counting;
  counting.columns.push_back({"count", "int8", 20, driver::ValueClass::Number, std::nullopt});
  counting.runs_until = server_ends;
  script->fallback = counting;
  auto request = begin(session);
  auto count = start(runtime, count_statement_rows(registry, session, request, "select a from t", std::nullopt));
  // Cancelled once the count has reached the server, which runs on.
  ASSERT_TRUE(eventually([&] {
    auto calls = script->calls_copy();
    return std::any_of(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("execute ", 0) == 0; });
  }));
  ASSERT_TRUE(registry->signal_request_cancel(request));
  auto answer = finish(count);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), AppError::cancelled());
  server_ends.cancel();
  auto was = told(request);
  EXPECT_TRUE(was.ran_on);
}

// A statement that never answers at all, whatever its cancel, is waited for
// as long as its session stays open (the session says it still runs, and
// its close is the way out); the close gives it up, and that is its end.
TEST_F(LeftRunning, AStatementThatNeverAnswersIsGivenUpWithItsSession) {
  auto conn = std::make_unique<ScriptConnection>([](const std::string& sql) {
    StreamScript s;
    s.items.push_back(chunk_item(0, 1));
    if (sql.rfind("select hang", 0) == 0) s.tail = Tail::Hang;
    else s.items.push_back(end_item());
    return s;
  });
  session = add_session(std::move(conn));
  auto sink = std::make_shared<RecordingSink>(registry, true);
  auto request = begin(session);
  auto hanging = run_on("select hang", request, sink);
  ASSERT_TRUE(eventually([&] { return sink->count() == 1; }));
  ASSERT_TRUE(registry->signal_request_cancel(request));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(kStopGrace);
  auto cancelled = finish(hanging);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), AppError::cancelled());
  auto waited = start(runtime, wait_for_stopped_statement(registry, session, request));
  clock.advance(kDrainBudget * 4);
  EXPECT_EQ(waited.wait_for(0s), std::future_status::timeout) << "still running, however long it takes";
  ASSERT_TRUE(run(runtime, close_sessions(registry, session)));
  auto was = finish(waited);
  ASSERT_TRUE(was);
  EXPECT_EQ(*was, (StoppedStatement{true, StatementEnd{StatementEnd::GivenUp{}}, false}));
}

// A session of two connections closed while its statement is left
// running: the close does not wait for it (no timer is ever started), the
// statement's server session is ended through the catalogue connection, the
// working connection is cut off unclosed and goes with its handle, and the
// catalogue connection is closed as ever.
TEST_F(LeftRunning, ClosingTheSessionGivesTheStatementUpAtOnce) {
  {
    std::lock_guard l(script->m);
    script->capabilities.duties = {Duty::Sessions, Duty::EndSession};
  }
  driver::ConnectRequest req;
  req.config = std::make_shared<ConnectionConfig>();
  auto work = run(runtime, drivers->driver_for(DbKind::Postgres).open_connection(req, std::nullopt));
  auto meta = run(runtime, drivers->driver_for(DbKind::Postgres).open_connection(req, std::nullopt));
  ASSERT_TRUE(work && meta);
  SessionEntry e;
  e.info.id = SessionId{"two"};
  e.info.capabilities.duties = {Duty::Sessions, Duty::EndSession};
  e.own_server_ids = {"7"};
  e.work_handle = std::make_shared<ConnectionHandle>(std::move(*work));
  e.meta_handle = std::make_shared<ConnectionHandle>(std::move(*meta));
  e.last_used = clock.steady_now();
  ASSERT_TRUE(registry->insert_session("two", std::move(e)));
  session = "two";

  const std::string request = begin(session);
  auto answered = stop("select n from slow limit 10", request, std::make_shared<RecordingSink>(registry, true), 1);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(kStopGrace);
  ASSERT_FALSE(finish(answered));
  auto waited = start(runtime, wait_for_stopped_statement(registry, session, std::nullopt));
  ASSERT_TRUE(run(runtime, close_sessions(registry, session)));
  auto was = finish(waited);
  ASSERT_TRUE(was);
  EXPECT_TRUE(was->ran_on);
  EXPECT_EQ(was->end, StatementEnd{StatementEnd::GivenUp{}});
  EXPECT_TRUE(eventually([&] {
    std::lock_guard l(script->m);
    return script->open_connections == 0;
  })) << "the given-up connection goes with its handle";
  auto calls = script->calls_copy();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "end session 7"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "statement given up"), calls.end());
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "close"), 1) << "only the catalogue connection is closed";
}

// Something other than a statement that does not let go of the connection
// (no cancel reaches it) is still waited for three seconds at the close.
TEST_F(LeftRunning, AnOperationThatHoldsTheConnectionIsWaitedForThreeSeconds) {
  LogCapture logs;
  session = add_fake_session();
  auto handle = registry->find_work_session(session);
  ASSERT_TRUE(handle);
  auto held = run(runtime, hold(*handle));
  auto closing = start(runtime, close_sessions(registry, session));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(3s);
  ASSERT_TRUE(finish(closing));
  EXPECT_EQ(logs.count("a statement that did not stop still holds a closed session's connection; it is dropped when "
                       "the statement ends"),
            1);
}

}  // namespace
}  // namespace qv::session::test
