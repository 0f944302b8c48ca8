// A cancel the server takes and ignores: the request ends at once on the
// engine's own signal, the statement is said to be still running on its
// connection, what it still sends reaches nobody, the next statement runs
// once it has ended, and closing the session gives it up without waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support.h"

namespace qv::session::test {
namespace {

struct LeftRunning : EngineFixture {
  rt::CancelSignal server_ends;  // the statement's own end, the server's say
  std::string session;

  // The slow statement sends its first rows, takes the cancel and runs on
  // until `server_ends`, then sends a row of its own; any other reads one
  // row. Each carries its own limit, so that it runs as written, unpaged.
  void SetUp() override {
    EngineFixture::SetUp();
    driver::testing::FakeStatement slow = driver::testing::counted_rows(2);
    slow.runs_until = server_ends;
    slow.late_rows = {driver::Row{std::string("late")}};
    script->set("select n from slow limit 10", slow);
    script->fallback = driver::testing::counted_rows(1);
  }
  std::future<std::optional<qv::Result<QueryOutcome, AppError>>> run_on(const std::string& sql,
                                                                        const std::string& request,
                                                                        std::shared_ptr<RecordingSink> sink) {
    return start(runtime, run_statement(sql, RowsWanted{}, registry, session, request, std::move(sink), FetchLimits{}));
  }
  // Runs the slow statement until its first rows are taken, then cancels it.
  qv::Result<QueryOutcome, AppError> cancel_slow(std::shared_ptr<RecordingSink> sink) {
    auto request = begin(session);
    auto running = run_on("select n from slow limit 10", request, sink);
    EXPECT_TRUE(eventually([&] { return sink->count() == 1; }));
    EXPECT_TRUE(registry->signal_request_cancel(request));
    return finish(running);
  }
  std::vector<std::string> cells(const std::vector<ResultChunk>& chunks) {
    std::vector<std::string> out;
    for (const auto& c : chunks)
      for (const auto& row : std::get<RowChunk>(c.value).rows) out.push_back(row.at(0).value_or("NULL"));
    return out;
  }
};

// The server never lets the statement go while the test holds it: the
// cancel answers all the same, the session says the statement still runs
// and the next one waits behind it; once the server ends it, the next one
// reads its own row and nothing of the stopped statement's.
TEST_F(LeftRunning, TheCancelAnswersAtOnceAndTheStoppedRowsReachNobody) {
  session = add_fake_session();
  auto first = std::make_shared<RecordingSink>(registry, true);
  auto cancelled = cancel_slow(first);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), AppError::cancelled());
  EXPECT_TRUE(registry->request_ids().empty()) << "the cancelled request has ended";

  auto left = registry->left_statement(session);
  ASSERT_TRUE(left);
  ASSERT_TRUE(*left) << "the session knows its working connection is still busy";
  const long held = left->use_count();
  auto waited = start(runtime, wait_for_left_statement(registry, session));
  // The server ends the statement only once the wait holds it: a wait that
  // came after the end would rightly answer that nothing was left.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); left->use_count() == held;) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the wait never took the stopped statement";
    std::this_thread::yield();
  }
  auto next_sink = std::make_shared<RecordingSink>(registry, true);
  auto next_request = begin(session);
  auto next = run_on("select n from t limit 10", next_request, next_sink);
  // Neither can end while the server keeps the statement.
  EXPECT_EQ(waited.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(next.wait_for(0s), std::future_status::timeout);

  server_ends.cancel();
  auto was_left = finish(waited);
  ASSERT_TRUE(was_left);
  EXPECT_TRUE(*was_left);
  auto outcome = finish(next);
  ASSERT_TRUE(outcome) << message_of(outcome.error());
  EXPECT_EQ(outcome->rows, 1u);
  EXPECT_EQ(cells(next_sink->chunks()), std::vector<std::string>{"1"});
  for (const auto& c : next_sink->chunks()) EXPECT_EQ(std::get<RowChunk>(c.value).request_id.value, next_request);
  EXPECT_EQ(cells(first->chunks()), (std::vector<std::string>{"1", "2"}));
  auto after = registry->left_statement(session);
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
  auto none = run(runtime, wait_for_left_statement(registry, session));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "with nothing left running the wait answers at once";
}

// A count is cancelled the same way: at once, its statement left running.
TEST_F(LeftRunning, ACountIsCancelledAtOnceToo) {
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
  ASSERT_TRUE(run(runtime, wait_for_left_statement(registry, session)));
}

// A server that never answers at all: the statement's reading is given up
// once the drain's budget has passed, with the drain's warning, and the
// connection takes the next statement.
TEST_F(LeftRunning, AStatementThatNeverAnswersIsGivenUpAfterTheBudget) {
  LogCapture logs;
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
  auto cancelled = finish(hanging);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), AppError::cancelled());
  auto waited = start(runtime, wait_for_left_statement(registry, session));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(kDrainBudget);
  auto was_left = finish(waited);
  ASSERT_TRUE(was_left);
  EXPECT_TRUE(*was_left);
  EXPECT_EQ(logs.count("a cancelled statement did not end within its budget"), 1);
  auto running = run_on("select 1", begin(session), std::make_shared<RecordingSink>(registry, true));
  auto next = finish(running);
  ASSERT_TRUE(next) << message_of(next.error());
  EXPECT_EQ(next->rows, 1u);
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

  auto cancelled = cancel_slow(std::make_shared<RecordingSink>(registry, true));
  ASSERT_FALSE(cancelled);
  auto waited = start(runtime, wait_for_left_statement(registry, session));
  ASSERT_TRUE(run(runtime, close_sessions(registry, session)));
  auto was_left = finish(waited);
  ASSERT_TRUE(was_left);
  EXPECT_TRUE(*was_left);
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
