#include <gtest/gtest.h>

#include "qv/core/json.h"
#include "qv/sqltext/ast.h"
#include "qv/sqltext/classify.h"
#include "qv/sqltext/console_statement.h"
#include "qv/sqltext/grid.h"
#include "support.h"

namespace qv::session::test {
namespace {

using Registry = qv::session::Registry;

struct Pump : EngineFixture {
  ScriptConnection* conn = nullptr;
  std::string session;
  // A session whose statements answer `s`.
  void script_with(std::function<StreamScript(const std::string&)> make) {
    auto c = std::make_unique<ScriptConnection>(std::move(make));
    conn = c.get();
    session = add_session(std::move(c));
  }
  std::future<std::optional<qv::Result<QueryOutcome, AppError>>> pump(const std::string& request,
                                                                      std::shared_ptr<ChunkSink> sink,
                                                                      FetchLimits limits, RunFacts facts = {}) {
    driver::StatementSource target{driver::StatementSource::Sql{"select"}};
    return start(runtime, pump_results(registry, session, request, target, std::move(sink), limits, facts));
  }
};

// Row limit: exactly the limit reads whole; one more row is cut and reports
// the limit and the boundary; the cut drops the truncation records of the
// rows it no longer carries.
TEST_F(Pump, RowLimitAtAndPastTheEdge) {
  struct Case {
    std::size_t rows;
    std::optional<FetchLimitKind> limit;
    std::optional<PageBoundary> more;
    std::uint32_t sent_rows;
  };
  for (Case c : {Case{10, std::nullopt, std::nullopt, 10}, Case{11, FetchLimitKind::Rows, PageBoundary::Keyed, 10}}) {
    script_with([&](const std::string&) {
      StreamScript s;
      s.items.push_back(chunk_item(0, 8));
      auto second = chunk_item(1, c.rows - 8, "y", false);
      auto& rc = std::get<driver::ChunkItem>(*second).chunk;
      for (std::uint32_t r = 0; r < rc.rows.size(); ++r) rc.truncated.push_back({r, 0, 70000});
      s.items.push_back(std::move(second));
      s.items.push_back(end_item());
      return s;
    });
    auto sink = std::make_shared<RecordingSink>(registry, true);
    auto req = begin(session);
    auto f = pump(req, sink, FetchLimits{10, 1'000'000}, RunFacts{true, true, true, PageBoundary::Keyed});
    auto out = finish(f);
    ASSERT_TRUE(out) << message_of(out.error());
    EXPECT_EQ(out->rows, c.sent_rows) << c.rows;
    EXPECT_EQ(out->limit, c.limit) << c.rows;
    EXPECT_EQ(out->more, c.more) << c.rows;
    auto chunks = sink->chunks();
    ASSERT_EQ(chunks.size(), 2u);
    const auto& last = std::get<RowChunk>(chunks[1].value);
    EXPECT_EQ(last.rows.size(), 2u);
    EXPECT_EQ(last.truncated.size(), 2u) << "truncation records follow the rows kept";
    EXPECT_FALSE(last.columns.has_value());
    EXPECT_TRUE(registry->request_ids().empty());
  }
}

TEST_F(Pump, ByteLimitSendsTheCrossingChunkWhole) {
  script_with([](const std::string&) {
    StreamScript s;
    for (std::uint32_t i = 0; i < 5; ++i) s.items.push_back(chunk_item(i, 10, std::string(100, 'b')));
    s.items.push_back(end_item());
    return s;
  });
  auto sink = std::make_shared<RecordingSink>(registry, true);
  // Each chunk costs 10 * 100 + 10 * 32 = 1320; the second one crosses 2000.
  auto f = pump(begin(session), sink, FetchLimits{1000, 2000});
  auto out = finish(f);
  ASSERT_TRUE(out) << message_of(out.error());
  EXPECT_EQ(out->limit, FetchLimitKind::Bytes);
  EXPECT_EQ(out->rows, 20u);
  EXPECT_EQ(sink->count(), 2u);
  EXPECT_EQ(out->more, std::nullopt);
}

TEST_F(Pump, OnlyCompleteAnswersTheAffectedCountAsText) {
  script_with([](const std::string&) {
    StreamScript s;
    s.items.push_back(chunk_item(0, 0, "x", false));  // neither rows nor columns: skipped
    s.items.push_back(ResultItem(driver::NoticesItem{{"one", "two"}}));
    s.items.push_back(end_item(12));
    return s;
  });
  auto sink = std::make_shared<RecordingSink>(registry, true);
  auto f = pump(begin(session), sink, FetchLimits{});
  auto out = finish(f);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->rows, 0u);
  EXPECT_EQ(out->affected, std::optional<std::string>("12"));
  EXPECT_EQ(out->notices, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(sink->count(), 0u);
  EXPECT_EQ(write_json(to_json(*out)).find("\"affected\":\"12\"") != std::string::npos, true);
}

TEST_F(Pump, StreamWithoutCompleteIsCutShort) {
  script_with([](const std::string&) {
    StreamScript s;
    s.items.push_back(chunk_item(0, 3));
    return s;
  });
  auto f = pump(begin(session), std::make_shared<RecordingSink>(registry, true), FetchLimits{});
  auto out = finish(f);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), AppError::internal("the result stopped before the server said it was complete"));
}

// A window that never acknowledges gets four chunks, then the read fails
// after 30 seconds on the clock.
TEST_F(Pump, WindowThatNeverAcknowledgesGetsFourChunksThenFails) {
  script_with([](const std::string&) {
    StreamScript s;
    for (std::uint32_t i = 0; i < 10; ++i) s.items.push_back(chunk_item(i, 2));
    s.items.push_back(end_item());
    return s;
  });
  auto sink = std::make_shared<RecordingSink>(registry, false);
  auto req = begin(session);
  auto f = pump(req, sink, FetchLimits{});
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(sink->count(), 4u);
  clock.advance(29s);
  EXPECT_EQ(f.wait_for(50ms), std::future_status::timeout);
  clock.advance(1s);
  auto out = finish(f);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), AppError::internal("the interface stopped acknowledging result chunks"));
  EXPECT_EQ(sink->count(), 4u);
  EXPECT_TRUE(registry->request_ids().empty());
}

TEST_F(Pump, AcknowledgementsEvery29SecondsKeepTheReadAlive) {
  script_with([](const std::string&) {
    StreamScript s;
    for (std::uint32_t i = 0; i < 8; ++i) s.items.push_back(chunk_item(i, 1));
    s.items.push_back(end_item());
    return s;
  });
  auto sink = std::make_shared<RecordingSink>(registry, false);
  auto req = begin(session);
  auto f = pump(req, sink, FetchLimits{});
  for (std::uint32_t seq = 0; seq < 8; ++seq) {
    ASSERT_TRUE(clock.wait_for_sleepers(1)) << seq;
    clock.advance(29s);
    auto before = clock.next_deadline();
    ASSERT_TRUE(registry->acknowledge_chunk(req, seq));
    // The pump goes back to sleep with a fresh 30 seconds, or finishes.
    ASSERT_TRUE(eventually([&] {
      return f.wait_for(0s) == std::future_status::ready || (clock.sleepers() == 1 && clock.next_deadline() != before);
    })) << seq;
  }
  auto out = finish(f);
  ASSERT_TRUE(out) << message_of(out.error());
  EXPECT_EQ(out->rows, 8u);
  EXPECT_EQ(sink->count(), 8u);
}

TEST_F(Pump, CancelWhileWaitingForTheWindowAnswersCancelled) {
  script_with([](const std::string&) {
    StreamScript s;
    for (std::uint32_t i = 0; i < 6; ++i) s.items.push_back(chunk_item(i, 1));
    s.items.push_back(end_item());
    return s;
  });
  auto req = begin(session);
  auto f = pump(req, std::make_shared<RecordingSink>(registry, false), FetchLimits{});
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  ASSERT_TRUE(registry->signal_request_cancel(req));
  // The window may still take its chunks in the stop's moment; past it the
  // request answers as cancelled.
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);
  clock.advance(kStopGrace);
  auto out = finish(f);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), AppError::cancelled());
}

// After a limit the pump raised the signal itself for the drain; only the
// window's acknowledgements count for the last wait.
TEST_F(Pump, CancelAfterALimitDoesNotFailTheRead) {
  script_with([](const std::string&) {
    StreamScript s;
    for (std::uint32_t i = 0; i < 3; ++i) s.items.push_back(chunk_item(i, 5, "x", i == 0));
    s.items.push_back(end_item());
    return s;
  });
  auto sink = std::make_shared<RecordingSink>(registry, false);
  auto req = begin(session);
  auto f = pump(req, sink, FetchLimits{10, 1'000'000});
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  ASSERT_TRUE(registry->signal_request_cancel(req));
  ASSERT_TRUE(registry->acknowledge_chunk(req, 1));
  auto out = finish(f);
  ASSERT_TRUE(out) << message_of(out.error());
  EXPECT_EQ(out->limit, FetchLimitKind::Rows);
}

TEST_F(Pump, RemovedEntryWhileWaitingClosesTheRequest) {
  script_with([](const std::string&) {
    StreamScript s;
    s.items.push_back(chunk_item(0, 1));
    s.items.push_back(end_item());
    return s;
  });
  auto req = begin(session);
  auto f = pump(req, std::make_shared<RecordingSink>(registry, false), FetchLimits{});
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  ASSERT_TRUE(registry->remove_request(req));
  auto out = finish(f);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), AppError::internal("the request was closed while it was running"));
}

TEST_F(Pump, UnbegunRequestIsRefused) {
  script_with([](const std::string&) { return StreamScript{}; });
  auto f = pump("nope", std::make_shared<RecordingSink>(registry, true), FetchLimits{});
  auto out = finish(f);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), AppError::internal("this request was not begun"));
}

// ---- the drain -----------------------------------------------------------------------------------

struct Drain : EngineFixture {};

TEST_F(Drain, EndsAtOnceOnCancelledAndReadsInFlightRows) {
  LogCapture logs;
  StreamScript s;
  s.items.push_back(chunk_item(0, 1));
  s.items.push_back(err(AppError::cancelled()));
  rt::CancelSignal sig;
  ScriptStream stream(std::move(s), sig);
  run(runtime, [&]() -> asio::awaitable<int> {
    co_await drain_abandoned_result(clock, stream, sig);
    co_return 0;
  }());
  EXPECT_TRUE(sig.is_cancelled());
  EXPECT_EQ(logs.count("a cancelled statement did not end within its budget"), 0);
  EXPECT_EQ(logs.count("draining an abandoned result ended with a failure of its own"), 0);
}

TEST_F(Drain, OtherErrorIsLoggedAtDebug) {
  LogCapture logs;
  StreamScript s;
  s.items.push_back(err(AppError::query("boom")));
  rt::CancelSignal sig;
  ScriptStream stream(std::move(s), sig);
  run(runtime, [&]() -> asio::awaitable<int> {
    co_await drain_abandoned_result(clock, stream, sig);
    co_return 0;
  }());
  EXPECT_EQ(logs.count("draining an abandoned result ended with a failure of its own"), 1);
}

TEST_F(Drain, StreamThatNeverYieldsEndsAfterTheBudget) {
  LogCapture logs;
  StreamScript s;
  s.tail = Tail::Hang;
  rt::CancelSignal sig;
  ScriptStream stream(std::move(s), sig);
  auto f = start(runtime, [&]() -> asio::awaitable<int> {
    co_await drain_abandoned_result(clock, stream, sig);
    co_return 0;
  }());
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(29s);
  EXPECT_EQ(f.wait_for(50ms), std::future_status::timeout);
  clock.advance(1s);
  finish(f);
  EXPECT_EQ(logs.count("a cancelled statement did not end within its budget"), 1);
}

// A stream that always has an item ready cannot hold the drain past its
// budget: the budget is looked at between ready items too.
TEST_F(Drain, FastEndlessStreamStopsAtTheBudget) {
  LogCapture logs;
  StreamScript s;
  s.tail = Tail::Endless;
  s.clock = &clock;
  rt::CancelSignal sig;
  ScriptStream stream(std::move(s), sig);
  run(runtime, [&]() -> asio::awaitable<int> {
    co_await drain_abandoned_result(clock, stream, sig);
    co_return 0;
  }());
  EXPECT_EQ(logs.count("a cancelled statement did not end within its budget"), 1);
}

// ---- the registry of begun requests ------------------------------------------------------------------------

struct Requests : EngineFixture {};

TEST_F(Requests, BeginPrunesClaimsAndSignals) {
  auto s = add_fake_session();
  auto other = add_fake_session();
  auto first = begin(s);
  ASSERT_EQ(first.size(), 36u);
  EXPECT_EQ(first[14], '4');
  EXPECT_NE(std::string("89ab").find(first[19]), std::string::npos);
  auto claim = registry->claim_request(first);
  ASSERT_TRUE(claim);
  EXPECT_TRUE(registry->claim_request(first)) << "claiming twice succeeds";
  auto unclaimed = begin(other);
  auto second = begin(s);
  EXPECT_TRUE(claim->cancel.is_cancelled()) << "a later begin raises the earlier request's signal";
  clock.advance(29s);
  begin(other);
  EXPECT_TRUE(registry->claim_request(unclaimed)) << "29 seconds old survives";
  auto young = begin(other);
  clock.advance(30s);
  (void)registry->session_is_busy(s);
  EXPECT_FALSE(registry->claim_request(young)) << "30 seconds old is pruned";
  EXPECT_TRUE(registry->claim_request(first)) << "a claimed request is never pruned";
  auto missing = registry->insert_begun_request("no-such-session");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), AppError::internal("no session with id no-such-session"));
  (void)second;
}

TEST_F(Requests, AcknowledgementMarkOnlyRises) {
  auto s = add_fake_session();
  auto r = begin(s);
  auto claim = registry->claim_request(r);
  ASSERT_TRUE(registry->acknowledge_chunk(r, 3));
  ASSERT_TRUE(registry->acknowledge_chunk(r, 1));
  EXPECT_EQ(claim->acknowledged.value(), 4u);
  ASSERT_TRUE(registry->acknowledge_chunk(r, 0xFFFFFFFFu));
  EXPECT_EQ(claim->acknowledged.value(), 0xFFFFFFFFu);
  EXPECT_TRUE(registry->acknowledge_chunk("unknown", 1));
  EXPECT_TRUE(registry->signal_request_cancel("unknown"));
}

TEST_F(Requests, ConnectTimeoutIsClamped) {
  for (auto [in, out] : std::vector<std::pair<std::uint64_t, std::uint32_t>>{{0, 1}, {10, 10}, {1000, 300}}) {
    registry->set_connect_timeout_secs(in);
    EXPECT_EQ(registry->connect_timeout_secs(), out);
  }
}

// ---- the statement run -------------------------------------------------------------------------------------

struct Run : EngineFixture {
  qv::Result<QueryOutcome, AppError> run_sql(const std::string& session, std::string sql, RowsWanted wanted = {},
                                             FetchLimits limits = {500, 33554432}) {
    auto req = begin(session);
    auto sink = std::make_shared<RecordingSink>(registry, true);
    return run(runtime, run_statement(std::move(sql), std::move(wanted), registry, session, req, sink, limits));
  }
  std::string last_executed() {
    auto calls = script->calls_copy();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->rfind("execute ", 0) == 0) return it->substr(8);
    return "";
  }
};

TEST_F(Run, ReadOnlyRefusesAllButReads) {
  script->fallback = driver::testing::counted_rows(1);
  auto s = add_fake_session(DbKind::Postgres, true);
  for (const char* sql : {"delete from t", "vacuum full"}) {
    auto out = run_sql(s, sql);
    ASSERT_FALSE(out) << sql;
    EXPECT_EQ(out.error(), refuse_read_only()) << sql;
  }
  EXPECT_TRUE(run_sql(s, "select 1"));
  EXPECT_TRUE(registry->request_ids().empty());
}

// A client library takes the text as a C string and would send only what
// stands before the zero byte: "select 1 as x<NUL>, 2 as y" would answer x
// alone, and a condition could hide its end behind one. Nothing is sent,
// on any kind, whatever path the text takes.
TEST_F(Run, AZeroByteIsRefusedBeforeAnythingIsSent) {
  script->fallback = driver::testing::counted_rows(1);
  const std::string nul("\0", 1);
  const AppError refused = AppError::refused("a zero byte cannot go into a statement");
  for (DbKind k : {DbKind::Mysql, DbKind::Redis, DbKind::Mongo})
    drivers->install(std::make_shared<driver::testing::FakeDriver>(script, k));
  for (DbKind kind : {DbKind::Postgres, DbKind::Sqlite, DbKind::Mysql, DbKind::Redis, DbKind::Mongo}) {
    auto s = add_fake_session(kind);
    struct Case {
      std::string sql;
      RowsWanted wanted;
    } cases[] = {
        {"select 1 as x" + nul + ", 2 as y", {}},
        {"select a from t", RowsWanted{0, "a = 1" + nul + " or true", std::nullopt}},
        {"select a from t", RowsWanted{0, std::nullopt, "a" + nul}},
    };
    for (auto& c : cases) {
      auto out = run_sql(s, c.sql, c.wanted);
      ASSERT_FALSE(out) << wire_name(kind);
      EXPECT_EQ(out.error(), refused) << wire_name(kind);
    }
    auto req = begin(s);
    auto counted = run(runtime, count_statement_rows(registry, s, req, "select a from t", "a = 1" + nul));
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error(), refused);
    auto plan = run(runtime, explain_statement(registry, s, "select 1" + nul + "; drop table t", false));
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), refused);
  }
  for (const auto& call : script->calls_copy()) EXPECT_EQ(call.find("execute"), std::string::npos) << call;
  for (const auto& call : script->calls_copy()) EXPECT_EQ(call.find("explain"), std::string::npos) << call;
  EXPECT_TRUE(registry->request_ids().empty());
}

TEST_F(Run, PagesAndRefusesOffsets) {
  script->fallback = driver::testing::counted_rows(3);
  auto pg = add_fake_session(DbKind::Postgres);
  auto ms = add_fake_session(DbKind::Mssql);
  auto out = run_sql(pg, "select a from t", RowsWanted{0, {}, {}});
  ASSERT_TRUE(out) << message_of(out.error());
  EXPECT_EQ(last_executed(), "select a from t\nlimit 501 offset 0");
  EXPECT_TRUE(out->filterable);
  EXPECT_TRUE(out->sortable);
  EXPECT_TRUE(out->countable);
  ASSERT_TRUE(run_sql(pg, "select a from t order by a", RowsWanted{1000, {}, {}}));
  EXPECT_EQ(last_executed(), "select a from t order by a\nlimit 501 offset 1000");
  ASSERT_TRUE(run_sql(ms, "select a from t order by a", RowsWanted{1000, {}, {}}));
  EXPECT_EQ(last_executed(), "select a from t order by a\noffset 1000 rows fetch next 501 rows only");
  // Unordered without a key is not pageable on SQL Server.
  auto refused = run_sql(ms, "select a from t", RowsWanted{500, {}, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::refused("this statement cannot be read on from an offset"));
  auto own_limit = run_sql(pg, "select a from t limit 5", RowsWanted{500, {}, {}});
  ASSERT_FALSE(own_limit);
  EXPECT_EQ(own_limit.error(), AppError::refused("this statement cannot be read on from an offset"));
  ASSERT_TRUE(run_sql(pg, "select a from t", RowsWanted{0, {}, {}}, FetchLimits{~0ull, 1ull << 40}));
  EXPECT_EQ(last_executed(), "select a from t\nlimit 9223372036854775807 offset 0");
  EXPECT_TRUE(registry->request_ids().empty());
}

// The window goes before ClickHouse's SETTINGS; COPY ... FROM STDIN runs
// only where its lines can be fed, a text holding a line of psql's own not
// at all, and nothing is sent otherwise.
TEST_F(Run, SettingsFollowTheWindowAndCopyDataIsFedOnlyByPostgres) {
  script->fallback = driver::testing::counted_rows(1);
  auto ch = add_fake_session(DbKind::Clickhouse);
  ASSERT_TRUE(run_sql(ch, "select number from numbers(10) settings max_threads = 1", RowsWanted{0, {}, {}}));
  EXPECT_EQ(last_executed(), "select number from numbers(10)\nlimit 501 offset 0\nsettings max_threads = 1");
  auto pg = add_fake_session(DbKind::Postgres);
  auto cql = add_fake_session(DbKind::Cassandra);
  const std::string fed = "copy t from stdin;\na\n\\.";
  ASSERT_TRUE(run_sql(pg, fed));
  EXPECT_EQ(last_executed(), fed);
  const std::string before = last_executed();
  struct Case {
    std::string session, sql, says;
  };
  for (const auto& c :
       {Case{pg, "copy t from stdin", "up to a line holding only \\.; none follow this one"},
        Case{cql, fed, "feeds it only on a PostgreSQL connection"},
        // psql's own lines, honoured in a script or not, never reach a server.
        Case{pg, "\\connect other", "\\connect is a command of psql's own, not SQL, so nothing of this text was sent"},
        Case{pg, "select 1;\n\\restrict k\nselect 2", "\\restrict is a command of psql's own"}}) {
    auto out = run_sql(c.session, c.sql);
    ASSERT_FALSE(out) << c.sql;
    EXPECT_TRUE(std::holds_alternative<AppError::Refused>(out.error().value)) << c.sql;
    EXPECT_NE(message_of(out.error()).find(c.says), std::string::npos) << message_of(out.error());
  }
  EXPECT_EQ(last_executed(), before);
  EXPECT_TRUE(registry->request_ids().empty());
}

TEST_F(Run, GridFieldRefusalNamesTheFieldsGiven) {
  script->fallback = driver::testing::counted_rows(1);
  auto s = add_fake_session();
  struct Case {
    std::optional<std::string> filter, sort;
    std::string which;
  };
  for (const auto& c : {Case{"a = = 1", std::nullopt, "the condition"}, Case{std::nullopt, "a desc desc", "the order"},
                        Case{"a = 1", "a desc desc", "the condition and the order"}}) {
    auto out = run_sql(s, "select a from t", RowsWanted{0, c.filter, c.sort});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), grid_field_refusal(c.filter.has_value(), c.sort.has_value()));
    EXPECT_NE(message_of(out.error()).find(c.which + " above the grid"), std::string::npos);
  }
  EXPECT_TRUE(registry->request_ids().empty());
}

TEST_F(Run, ReadNodeRowsAnswersWholeWithoutAWindow) {
  script->fallback = driver::testing::counted_rows(2600);
  script->fallback.chunk_rows = 100;
  auto s = add_fake_session();
  auto req = begin(s);
  auto reading =
      run(runtime, read_node_rows(registry, s, req, "select n from t", RowsWanted{}, FetchLimits{2000, 1u << 30}));
  ASSERT_TRUE(reading) << message_of(reading.error());
  EXPECT_EQ(reading->chunks.size(), 20u);
  EXPECT_EQ(reading->outcome.rows, 2000u);
  EXPECT_EQ(reading->outcome.limit, FetchLimitKind::Rows);
  for (std::size_t i = 0; i < reading->chunks.size(); ++i) {
    const auto& rc = std::get<RowChunk>(reading->chunks[i].value);
    EXPECT_EQ(rc.seq, i);
    EXPECT_EQ(rc.columns.has_value(), i == 0);
  }
}

// A run dropped while it pumps leaves no entry behind.
TEST_F(Run, DroppedRunLeavesNoEntry) {
  driver::testing::FakeStatement stalled = driver::testing::counted_rows(3);
  stalled.stall = true;
  script->fallback = stalled;
  auto s = add_fake_session();
  auto req = begin(s);
  rt::CancelSignal drop;
  auto sink = std::make_shared<RecordingSink>(registry, true);
  rt::spawn(runtime, run_statement("select n from t", RowsWanted{}, registry, s, req, sink, FetchLimits{}), drop);
  ASSERT_TRUE(eventually([&] { return sink->count() == 1; }));
  EXPECT_EQ(registry->request_ids(), std::vector<std::string>{req});
  drop.cancel();
  EXPECT_TRUE(eventually([&] { return registry->request_ids().empty(); }));
  EXPECT_TRUE(registry->acknowledge_chunk(req, 0));
  EXPECT_TRUE(registry->signal_request_cancel(req));
}

TEST_F(Run, CancelWhileWaitingBehindAnotherStatementNeverReachesTheServer) {
  driver::testing::FakeStatement stalled = driver::testing::counted_rows(1);
  stalled.stall = true;
  script->fallback = stalled;
  auto s = add_fake_session();
  auto first = begin(s);
  auto sink = std::make_shared<RecordingSink>(registry, true);
  auto f1 = start(runtime, run_statement("select 1 from long", RowsWanted{}, registry, s, first, sink, FetchLimits{}));
  ASSERT_TRUE(eventually([&] { return sink->count() == 1; }));
  auto second = registry->insert_begun_request(s);  // raises the first
  ASSERT_TRUE(second);
  ASSERT_TRUE(registry->signal_request_cancel(*second));
  auto r2 = run(runtime, run_statement("select 2", RowsWanted{}, registry, s, *second, sink, FetchLimits{}));
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), AppError::cancelled());
  auto r1 = finish(f1);
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error(), AppError::cancelled());
  for (const auto& c : script->calls_copy()) EXPECT_EQ(c.find("select 2"), std::string::npos);
}

// The sink of a window whose socket can close (a tab closed or reloaded):
// it takes and acknowledges every chunk while the window is there, and runs
// what it was told to run when the window goes, or at once once it has.
class WindowSink final : public ChunkSink {
 public:
  WindowSink(Registry r, bool gone) : registry_(std::move(r)), gone_(gone) {}
  Answer<void> send(ResultChunk chunk, rt::CancelSignal) override {
    const auto& rc = std::get<RowChunk>(chunk.value);
    (void)registry_->acknowledge_chunk(rc.request_id.value, rc.seq);
    ++taken_;
    co_return Done{};
  }
  void when_unreachable(std::function<void()> fn) override {
    {
      std::lock_guard l(m_);
      if (!gone_) {
        on_gone_.push_back(std::move(fn));
        return;
      }
    }
    fn();
  }
  void close() {
    std::vector<std::function<void()>> fns;
    {
      std::lock_guard l(m_);
      gone_ = true;
      fns.swap(on_gone_);
    }
    for (auto& f : fns) f();
  }
  int taken() const { return taken_; }

 private:
  Registry registry_;
  std::mutex m_;
  bool gone_;
  std::vector<std::function<void()>> on_gone_;
  std::atomic<int> taken_{0};
};

// A statement whose window went can show nobody what it still reads: its
// request is cancelled as a cancel would cancel it, the statement stopped
// on its connection, whether the window went while it ran or between its
// begin and its run (a reload: then it never reaches the server). A
// statement of another window, on another session, goes on to its end.
TEST_F(Run, AStatementWhoseWindowWentIsCancelledAndAnotherWindowsGoesOn) {
  driver::testing::FakeStatement stalled = driver::testing::counted_rows(1);
  stalled.stall = true;
  script->fallback = stalled;
  rt::CancelSignal other_ends;
  driver::testing::FakeStatement other = driver::testing::counted_rows(1);
  other.runs_until = other_ends;
  other.late_rows = {driver::Row{std::string("late")}};
  script->set("select n from other limit 10", other);
  auto elsewhere = add_fake_session();
  auto other_sink = std::make_shared<WindowSink>(registry, false);
  auto other_run = start(runtime, run_statement("select n from other limit 10", RowsWanted{}, registry, elsewhere,
                                                begin(elsewhere), other_sink, FetchLimits{}));
  ASSERT_TRUE(eventually([&] { return other_sink->taken() == 1; }));

  struct Case {
    const char* when;
    bool gone_before;
    const char* statement;
  };
  for (const Case& c : {Case{"while it runs", false, "select n from t limit 10"},
                        Case{"before it runs", true, "select n from reloaded limit 10"}}) {
    SCOPED_TRACE(c.when);
    auto s = add_fake_session();
    auto sink = std::make_shared<WindowSink>(registry, c.gone_before);
    auto cancels_seen = [&] {
      std::lock_guard l(script->m);
      return script->cancels_seen;
    };
    const int cancels = cancels_seen();
    auto f = start(runtime, run_statement(c.statement, RowsWanted{}, registry, s, begin(s), sink, FetchLimits{}));
    if (!c.gone_before) {
      ASSERT_TRUE(eventually([&] { return sink->taken() == 1; }));
      sink->close();
    }
    auto out = finish(f);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), AppError::cancelled());
    const std::string executed = std::string("execute ") + c.statement;
    const auto calls = script->calls_copy();
    const bool reached = std::find(calls.begin(), calls.end(), executed) != calls.end();
    EXPECT_EQ(reached, !c.gone_before);
    // The statement the server was running took the cancel there.
    if (reached) EXPECT_TRUE(eventually([&] { return cancels_seen() == cancels + 1; }));
  }

  other_ends.cancel();
  auto went_on = finish(other_run);
  ASSERT_TRUE(went_on) << message_of(went_on.error());
  EXPECT_EQ(went_on->rows, 2u);
}

// ---- counting ---------------------------------------------------------------------------------------------

TEST(CountStatement, WrapsPlainQueriesOnly) {
  {
    auto single = sqltext::parse_single_query(sqltext::Kind::Postgres, "select a, b from t where a > 1 order by a");
    ASSERT_TRUE(single);
    auto printed = sqltext::print_query(single->grammar, single->query);
    auto again = sqltext::parse_query(single->grammar, printed);
    ASSERT_TRUE(again) << printed;
    EXPECT_TRUE(*again == single->query) << printed;
  }
  auto c = count_statement(DbKind::Postgres, "select a, b from t where a > 1 order by a");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->rfind("select count(*) from (", 0), 0u);
  EXPECT_EQ(c->substr(c->size() - 5), ") qvl");
  EXPECT_EQ(c->find("ORDER"), std::string::npos);
  EXPECT_EQ(c->find("order"), std::string::npos);
  for (const char* no : {"select 1 union select 2", "select 1; select 2", "delete from t"})
    EXPECT_FALSE(count_statement(DbKind::Postgres, no)) << no;
  EXPECT_FALSE(count_statement(DbKind::Redis, "GET a"));
}

// A query's own row window stays in its count, so that the count is of the
// rows the query gives: in each dialect's forms of LIMIT, OFFSET, FETCH and
// SQL Server's TOP. The order goes, unless the window needs it (ties, SQL
// Server's OFFSET); a list the count would change, and a window where the
// kind cannot keep one, are not counted. (The texts run on PostgreSQL,
// SQLite, MariaDB, DuckDB and ClickHouse in their own clients give the
// same number as the statement's rows.)
TEST(CountStatement, KeepsTheQuerysOwnWindow) {
  struct Case {
    DbKind kind;
    const char* statement;
    std::optional<std::string> count;
  };
  auto counted = [](std::string inner) {
    return std::optional<std::string>("select count(*) from (" + inner + ") qvl");
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      {DbKind::Postgres, "select * from t1 order by id limit 5", counted("SELECT 1 AS n FROM t1 LIMIT 5")},
      {DbKind::Postgres, "select id, v from t1 order by id offset 10", counted("SELECT 1 AS n FROM t1 OFFSET 10")},
      {DbKind::Postgres, "select * from t1 where id > 2 limit 5 offset 3",
       counted("SELECT 1 AS n FROM t1 WHERE id > 2 LIMIT 5 OFFSET 3")},
      {DbKind::Postgres, "select t1.* from t1 order by id limit all", counted("SELECT 1 AS n FROM t1 LIMIT ALL")},
      {DbKind::Postgres, "select * from t1 order by id offset 2 rows fetch first 3 rows only",
       counted("SELECT 1 AS n FROM t1 OFFSET 2 ROWS FETCH FIRST 3 ROWS ONLY")},
      {DbKind::Postgres, "select * from t1 order by g fetch first 1 rows with ties",
       counted("SELECT 1 AS n FROM t1 ORDER BY g FETCH FIRST 1 ROWS WITH TIES")},
      {DbKind::Postgres, "select * from t1 order by 1 fetch first 1 rows with ties", none},
      {DbKind::Postgres, "select count(*) from t1 limit 5", none},
      {DbKind::Postgres, "select id + 1 from t1 limit 5", none},
      {DbKind::Postgres, "select distinct g from t1 limit 5", none},
      {DbKind::Postgres, "select g from t1 group by g limit 5", none},
      {DbKind::Postgres, "select * from t1 limit 5 for update", none},
      {DbKind::Postgres, "(select * from t1 limit 5)", none},
      {DbKind::Postgres, "select * from t1 union all select * from t1 limit 5", none},
      {DbKind::Sqlite, "select * from t1 order by id limit 5", counted("SELECT 1 AS n FROM t1 LIMIT 5")},
      {DbKind::Sqlite, "select * from t1 limit 10, 5", counted("SELECT 1 AS n FROM t1 LIMIT 10, 5")},
      {DbKind::Sqlite, "select * from t1 order by id limit -1 offset 10",
       counted("SELECT 1 AS n FROM t1 LIMIT - 1 OFFSET 10")},
      {DbKind::Mysql, "select * from t1 order by id limit 10, 5", counted("SELECT 1 AS n FROM t1 LIMIT 10, 5")},
      {DbKind::Mysql, "select * from t1 order by id limit 5 offset 10",
       counted("SELECT 1 AS n FROM t1 LIMIT 5 OFFSET 10")},
      {DbKind::Mysql, "select * from t1 order by g offset 0 rows fetch first 1 rows with ties",
       counted("SELECT 1 AS n FROM t1 ORDER BY g OFFSET 0 ROWS FETCH FIRST 1 ROWS WITH TIES")},
      {DbKind::Mysql, "select * from t1 limit 1 into @x", none},
      {DbKind::Duckdb, "select * from t1 order by id limit 5 offset 10",
       counted("SELECT 1 AS n FROM t1 LIMIT 5 OFFSET 10")},
      {DbKind::Duckdb, "select * from t1 offset 10", counted("SELECT 1 AS n FROM t1 OFFSET 10")},
      {DbKind::Clickhouse, "select * from t1 order by id limit 5", counted("SELECT 1 AS n FROM t1 LIMIT 5")},
      {DbKind::Clickhouse, "select * from t1 order by g limit 1 with ties",
       counted("SELECT 1 AS n FROM t1 ORDER BY g LIMIT 1 WITH TIES")},
      {DbKind::Clickhouse, "select * from t1 limit 5 settings max_threads = 1", none},
      {DbKind::Hana, "select * from t1 order by id limit 5 offset 10",
       counted("SELECT 1 AS n FROM t1 LIMIT 5 OFFSET 10")},
      {DbKind::Hana, "select top 5 * from t1", none},
      {DbKind::Oracle, "select * from t1 order by id offset 10 rows fetch next 5 rows only",
       counted("SELECT 1 AS n FROM t1 OFFSET 10 ROWS FETCH NEXT 5 ROWS ONLY")},
      {DbKind::Oracle, "select * from t1 order by g fetch first 1 rows with ties",
       counted("SELECT 1 AS n FROM t1 ORDER BY g FETCH FIRST 1 ROWS WITH TIES")},
      {DbKind::Mssql, "select top 5 * from t1 order by id", counted("SELECT TOP 5 1 AS n FROM t1")},
      {DbKind::Mssql, "select top (50) percent * from t1", counted("SELECT TOP(50) PERCENT 1 AS n FROM t1")},
      {DbKind::Mssql, "select top 1 with ties * from t1 order by g",
       counted("SELECT TOP 1 WITH TIES 1 AS n FROM t1 ORDER BY g")},
      {DbKind::Mssql, "select * from t1 order by id offset 10 rows fetch next 5 rows only",
       counted("SELECT 1 AS n FROM t1 ORDER BY id OFFSET 10 ROWS FETCH NEXT 5 ROWS ONLY")},
      {DbKind::Mssql, "select * from t1 order by 1 offset 10 rows", none},
      {DbKind::Elasticsearch, "select * from idx limit 5", none},
      {DbKind::Elasticsearch, "select * from idx order by a", counted("SELECT 1 AS n FROM idx")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(count_statement(c.kind, c.statement), c.count) << wire_name(c.kind) << ": " << c.statement;
}

TEST_F(Run, CountRowsAnswersTheFirstCellAndEndsTheRequest) {
  auto s = add_fake_session();
  driver::testing::FakeStatement count;
  count.columns.push_back({"count", "int8", 20, driver::ValueClass::Number, std::nullopt});
  count.rows.push_back({std::string("42")});
  script->fallback = count;
  auto req = begin(s);
  auto n = run(runtime, count_statement_rows(registry, s, req, "select a from t order by a", std::nullopt));
  ASSERT_TRUE(n) << message_of(n.error());
  EXPECT_EQ(*n, std::optional<std::string>("42"));
  auto req2 = begin(s);
  auto none = run(runtime, count_statement_rows(registry, s, req2, "select 1 union select 2", std::nullopt));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(registry->request_ids().empty());
  auto never = run(runtime, count_statement_rows(registry, s, "never", "select a from t", std::nullopt));
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), AppError::internal("this request was not begun"));
}

// ---- closing ---------------------------------------------------------------------------------------------------

TEST_F(Run, CloseCancelsTheRunningStatementAndDropsUnclaimedRequests) {
  LogCapture logs;
  driver::testing::FakeStatement stalled = driver::testing::counted_rows(1);
  stalled.stall = true;
  script->fallback = stalled;
  auto s = add_fake_session();
  auto other = add_fake_session();
  auto running = begin(s);
  auto sink = std::make_shared<RecordingSink>(registry, true);
  auto f = start(runtime, run_statement("select n from t", RowsWanted{}, registry, s, running, sink, FetchLimits{}));
  ASSERT_TRUE(eventually([&] { return sink->count() == 1; }));
  auto others = begin(other);
  ASSERT_TRUE(run(runtime, close_sessions(registry, s)));
  auto out = finish(f);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), AppError::cancelled());
  EXPECT_EQ(registry->request_ids(), std::vector<std::string>{others});
  ASSERT_TRUE(run(runtime, close_sessions(registry, s)));
  EXPECT_EQ(logs.count("closing a session that is already gone"), 1);
  // Its connection is closed, or given up with the statement as the close
  // came first: either way it is gone, and only the other session's stays.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard l(script->m);
    return script->open_connections == 1;
  }));
  auto gone = registry->insert_begun_request(s);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), no_session(s));
}

// The statement is read once, and the driver is handed that reading with
// the text it sends: the page or the grid's rewrite of it, judged by the
// guard as it goes out; for Redis, the argument list the class was judged
// on, quotes taken off.
TEST_F(Run, TheDriverGetsTheReadingOfWhatItSends) {
  script->fallback = driver::testing::counted_rows(1);
  drivers->install(std::make_shared<driver::testing::FakeDriver>(script, DbKind::Redis));
  auto pg = add_fake_session(DbKind::Postgres, true);
  auto redis = add_fake_session(DbKind::Redis);
  auto last_reading = [&] {
    std::lock_guard l(script->m);
    return script->readings.empty() ? nullptr : script->readings.back();
  };
  struct Case {
    std::string session, sql;
    RowsWanted wanted;
  } cases[] = {
      {pg, "select a from t", RowsWanted{0, "b > 1", std::nullopt}},
      {pg, "-- own window\nselect a from t limit 5;", RowsWanted{}},
      {pg, "select a from t order by a", RowsWanted{1000, std::nullopt, std::nullopt}},
      {redis, "CONFIG \"GET\" maxmemory", RowsWanted{}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(run_sql(c.session, c.sql, c.wanted)) << c.sql;
    const auto reading = last_reading();
    ASSERT_TRUE(reading) << c.sql;
    EXPECT_EQ(reading->text, last_executed()) << c.sql;
    EXPECT_EQ(reading->statement_class, sqltext::statement_kind(reading->kind, last_executed())) << c.sql;
  }
  EXPECT_EQ(last_executed(), "CONFIG \"GET\" maxmemory");
  ASSERT_TRUE(last_reading()->arguments);
  EXPECT_EQ(*last_reading()->arguments, (std::vector<std::string>{"CONFIG", "GET", "maxmemory"}));
  EXPECT_EQ(last_reading()->statement_class, sqltext::StatementClass::Destructive);
  EXPECT_TRUE(registry->request_ids().empty());
}

}  // namespace
}  // namespace qv::session::test
