// The statement road: the statement run, the result pump with its
// acknowledgement window, the drain, reading whole, counting and cancelling.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <limits>

#include "begun.h"
#include "messages.h"
#include "qv/session/text_kinds.h"
#include "race.h"
#include "underway.h"
#include "qv/session/raced_reading.h"
#include "qv/session/session.h"
#include "qv/session/wire.h"
#include "qv/sqltext/ast.h"
#include "qv/sqltext/classify.h"
#include "qv/sqltext/console_statement.h"
#include "qv/sqltext/grid.h"
#include "qv/sqltext/split.h"
#include "qv/store/log.h"
#include "qv/runtime/memory.h"
#include "qv/runtime/task.h"

namespace qv::session {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// A result whose rows weighed this much leaves enough freed memory behind
// to give back to the system once it ends; smaller ones are not worth a trim.
constexpr std::uint64_t kLargeResultBytes = 32u << 20;

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kU64Max / b ? kU64Max : a * b; }

void log(store::LogLevel level, std::string_view target, std::string_view message) {
  store::log_event(store::LogEvent{level, std::string(target), std::string(message), {}});
}

AppError task_error(const rt::TaskError& e) { return AppError::internal(std::string(e.text())); }

// Results whose window went (a tab closed, or a page reloaded onto a new
// socket) can reach nobody: the request is cancelled as the person's cancel
// would cancel it, its statement stopped on its connection. Raised at once
// when the window had gone before the run began, so that the statement
// then never reaches the server. Only this request's signal: a statement
// of another window goes on, and the session, its transaction and the exit
// guard are left as they are.
void cancel_when_unreachable(ChunkSink& sink, const Registry& registry, const std::string& request) {
  sink.when_unreachable([registry, request] { (void)registry->signal_request_cancel(request); });
}

std::uint32_t elapsed_ms(rt::Clock::Duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : saturate_u32(static_cast<std::uint64_t>(ms));
}

}  // namespace

FetchLimits fetch_limits(const Settings& s) {
  return FetchLimits{s.fetch_row_limit == 0 ? 1u : s.fetch_row_limit,
                     s.fetch_byte_limit == 0 ? 1u : s.fetch_byte_limit};
}

// ---- the drain -------------------------------------------------------------------------------------

boost::asio::awaitable<void> drain_until(rt::Clock& clock, driver::ResultStream& stream, rt::CancelSignal signal,
                                         Steady deadline) {
  signal.cancel();
  for (;;) {
    // Checked before every item, so that a stream that is always ready
    // cannot keep the connection past the budget.
    if (clock.steady_now() >= deadline) {
      log(store::LogLevel::Warn, target::pump, msg::drain_over_budget);
      co_return;
    }
    auto raced = co_await race_deadline(clock, deadline, stream.next());
    if (!raced || clock.steady_now() >= deadline) {
      log(store::LogLevel::Warn, target::pump, msg::drain_over_budget);
      co_return;
    }
    auto& item = *raced;
    if (!item) co_return;
    if (!*item) {
      if (!std::holds_alternative<AppError::Cancelled>(item->error().value))
        log(store::LogLevel::Debug, target::pump, msg::drain_failed);
      co_return;
    }
  }
}

boost::asio::awaitable<void> drain_abandoned_result(rt::Clock& clock, driver::ResultStream& stream,
                                                    rt::CancelSignal signal) {
  co_await drain_until(clock, stream, std::move(signal), clock.steady_now() + kDrainBudget);
}

// ---- the pump ----------------------------------------------------------------------------------------

namespace {

Answer<QueryOutcome> pump_body(Registry registry, std::string session, std::string request,
                               driver::StatementSource target, std::shared_ptr<ChunkSink> sink, FetchLimits limits,
                               RunFacts facts) {
  rt::Clock& clock = registry->clock();
  auto claim = registry->claim_request(request, session);
  if (!claim) co_return err(claim.error());
  rt::CancelSignal cancel = claim->cancel;
  AckMark::Watch& watch = claim->acknowledged;

  // Claimed, the request was begun on a session that was there: one gone
  // now was closed while this waited.
  auto handle = registry->find_work_session(session);
  if (!handle) co_return err(gone_while_waiting(handle.error(), session));
  const Steady start = clock.steady_now();
  auto held = co_await until_cancelled(std::move(*handle), cancel);
  if (!held) co_return err(held.error());

  // The person's stop waits a moment for the server's own answer: whatever
  // the server says in that time (the statement's rows and counts, its
  // refusal, its word that it stopped) is the request's answer, so that a
  // statement that ran to its end is never told as cancelled. Past it, the
  // request is answered as cancelled and a statement still underway is left
  // running on its connection, which tells how it ended once it has. A
  // driver that answers its cancel itself (with what the statement took
  // before it stopped) is waited for in its steps; the window's
  // acknowledgements are waited for only that moment on every kind.
  auto ex = co_await boost::asio::this_coro::executor;
  // A statement that may write is never stopped by the grid's limits: what
  // it would still return past them is read off and dropped, so that all it
  // does is done and its count told, as the person asked; only a reading is
  // stopped where the window has seen enough.
  bool may_write = false;
  if (const auto* sql = std::get_if<driver::StatementSource::Sql>(&target.value))
    may_write = sql->reading && sql->reading->statement_class != sqltext::StatementClass::Read;
  StopGrace grace(clock, ex, cancel, held->handle->closing);
  const rt::CancelSignal steps = racing_signal(*held, grace.signal());
  const rt::CancelSignal& window = grace.signal();
  // What the driver watches: raised by the person's cancel, and alone by
  // the drain past a limit, which must not pass for the person's stop.
  const rt::CancelSignal stopping = cancel.child();
  auto u = std::make_shared<Underway>(Underway{
      std::move(*held), driver::StatementRequest{request, std::move(target), stopping, false}, nullptr, {}, 0});
  {
    auto started = co_await start_racing(clock, u, steps);
    if (!started) co_return err(AppError::cancelled());
    if (!*started) {
      // A cancel sent for it may still be on its way to the server.
      if (stopping.is_cancelled()) leave_settling(ex, clock, std::move(u));
      co_return err(started->error());
    }
    u->stream = std::move(**started);
  }

  std::optional<std::uint64_t> affected;
  std::vector<std::string> notices;
  std::uint64_t rows = 0, bytes = 0;
  std::optional<FetchLimitKind> limit;
  std::uint32_t sent = 0;
  std::optional<AppError> failure;
  bool complete = false;
  bool said_last = false;  // the stream ended, with its end or an error

  while (!failure && !complete && !(limit && !may_write)) {
    if (steps.is_cancelled()) {
      failure = AppError::cancelled();
      break;
    }
    u->rows = rows;
    auto pulled = co_await pull_racing(clock, u, steps);
    if (!pulled) co_return err(AppError::cancelled());
    auto& next = *pulled;
    if (!next) {
      said_last = true;
      failure = result_cut_short();
      break;
    }
    if (!*next) {
      said_last = true;
      failure = std::move(next->error());
      break;
    }
    auto& item = **next;
    if (auto* said = std::get_if<driver::NoticesItem>(&item)) {
      for (auto& n : said->notices) notices.push_back(std::move(n));
      continue;
    }
    if (auto* end = std::get_if<driver::EndItem>(&item)) {
      affected = end->affected;
      complete = true;
      break;
    }
    auto& ci = std::get<driver::ChunkItem>(item);
    driver::RowChunk& chunk = ci.chunk;
    // Past a limit, a write's further rows are dropped as they come.
    if (limit) continue;
    std::uint64_t cells = 0;
    for (const auto& r : chunk.rows) cells = sat_add(cells, r.size());
    const std::uint64_t cost = sat_add(ci.bytes, sat_mul(cells, kCellCost));
    const std::uint64_t allowed = rows >= limits.rows ? 0 : limits.rows - rows;
    if (chunk.rows.size() > allowed) {
      chunk.rows.resize(static_cast<std::size_t>(allowed));
      // The cut rows take their truncation records with them.
      std::erase_if(chunk.truncated, [&](const driver::TruncatedCell& t) { return t.row >= allowed; });
      limit = FetchLimitKind::Rows;
    } else if (sat_add(bytes, cost) > limits.bytes) {
      limit = FetchLimitKind::Bytes;
    }
    rows = sat_add(rows, chunk.rows.size());
    bytes = sat_add(bytes, cost);
    if (chunk.rows.empty() && !chunk.columns) continue;

    bool window_failed = false;
    while (sent > watch.value() && sent - watch.value() >= kChunkWindow) {
      auto waited = co_await watch.changed(clock, window, true);
      if (!waited) {
        failure = std::move(waited.error());
        window_failed = true;
        break;
      }
    }
    if (window_failed) break;
    // Numbered by the pump, so that a skipped empty chunk leaves no gap in
    // what the window acknowledges.
    chunk.seq = sent;
    chunk.request_id = RequestId{request};
    ResultChunk out{to_core(std::move(chunk))};
    auto handed = co_await sink->send(std::move(out), window);
    if (!handed) {
      failure = std::move(handed.error());
      break;
    }
    ++sent;
  }

  if (failure && std::holds_alternative<AppError::Cancelled>(failure->value)) {
    // The moment passed while the statement was still underway (waiting for
    // the window, or between two pulls): answered as cancelled, and the
    // statement seen out apart, whatever the driver still has to do there.
    if (!said_last) {
      u->rows = rows;
      leave_running(ex, clock, std::move(u), InFlight{}, stopping);
      co_return err(std::move(*failure));
    }
    // The server's own word that it stopped the statement.
    leave_settling(ex, clock, std::move(u));
    co_return err(std::move(*failure));
  }
  if (failure || (limit && !complete)) co_await drain_abandoned_result(clock, *u->stream, stopping);
  u->stream.reset();
  if (bytes >= kLargeResultBytes) rt::give_back_memory(registry->runtime());
  if (failure) {
    if (stopping.is_cancelled()) leave_settling(ex, clock, std::move(u));
    co_return err(std::move(*failure));
  }

  // The rows of a statement that ended are its answer, a stop after them or
  // not: the person's stop while the window still takes the last chunks
  // (past a limit too) ends only the wait for them, once its moment has
  // passed.
  while (watch.value() < sent) {
    auto waited = co_await watch.changed(clock, window, true);
    if (!waited) {
      if (window.is_cancelled() && std::holds_alternative<AppError::Cancelled>(waited.error().value)) break;
      co_return err(std::move(waited.error()));
    }
  }
  QueryOutcome outcome;
  outcome.request_id = RequestId{request};
  outcome.rows = saturate_u32(rows);
  if (affected) outcome.affected = std::to_string(*affected);
  outcome.elapsed_ms = elapsed_ms(clock.steady_now() - start);
  outcome.limit = limit;
  outcome.more = limit ? facts.boundary : std::nullopt;
  outcome.filterable = facts.filterable;
  outcome.sortable = facts.sortable;
  outcome.countable = facts.countable;
  outcome.notices = std::move(notices);
  // A cancel sent for it (by the person, or by the drain past a limit) may
  // still be on its way to the server: the connection waits for it apart.
  if (stopping.is_cancelled()) leave_settling(ex, clock, std::move(u));
  co_return outcome;
}

}  // namespace

namespace {

Answer<QueryOutcome> pump_request(Registry registry, std::string session, std::string request,
                                  driver::StatementSource target, std::shared_ptr<ChunkSink> sink, FetchLimits limits,
                                  RunFacts facts) {
  RequestEnder ender(registry, request, session);
  auto answer = co_await pump_body(registry, session, request, std::move(target), std::move(sink), limits, facts);
  ender.disarm();
  auto removed = registry->remove_request(request, session);
  if (!removed) co_return err(removed.error());
  co_return answer;
}

}  // namespace

Answer<QueryOutcome> pump_results(Registry registry, std::string session, std::string request,
                                  driver::StatementSource target, std::shared_ptr<ChunkSink> sink, FetchLimits limits,
                                  RunFacts facts) {
  cancel_when_unreachable(*sink, registry, request);
  co_return co_await pump_request(std::move(registry), std::move(session), std::move(request), std::move(target),
                                  std::move(sink), limits, facts);
}

// ---- the statement run ----------------------------------------------------------------------------------

boost::asio::awaitable<std::vector<std::uint32_t>> ask_result_editability(Registry registry, std::string session,
                                                                          std::string statement,
                                                                          rt::CancelSignal cancel) {
  auto handle = registry->find_work_session(session);
  if (!handle) co_return std::vector<std::uint32_t>{};
  auto held = co_await until_cancelled(std::move(*handle), cancel);
  if (!held) co_return std::vector<std::uint32_t>{};
  // The server's answer may wait for what the statement reads (a table
  // another session has locked): raced as the statement is, so that a
  // cancel answers at once.
  RacedReading asking(registry->clock(), std::move(*held), std::move(cancel));
  auto answer = co_await asking.call<Editability>(
      [statement = std::move(statement)](driver::DriverConnection& conn) { return conn.editability(statement); });
  co_await asking.finish();
  if (!answer) co_return std::vector<std::uint32_t>{};
  if (auto* editable = std::get_if<driver::EditableResult>(&answer->value)) co_return editable->key;
  co_return std::vector<std::uint32_t>{};
}

namespace {

Answer<QueryOutcome> run_body(std::string statement, RowsWanted wanted, Registry registry, std::string session,
                              std::string request, std::shared_ptr<ChunkSink> sink, FetchLimits limits) {
  if (auto zero = refuse_zero_byte({statement, wanted.filter.value_or(""), wanted.sort.value_or("")}))
    co_return err(std::move(*zero));
  auto kind = registry->session_dialect(session);
  if (!kind) co_return err(kind.error());
  const sqltext::Kind k = text_kind(*kind);
  // The statement is read once; the guard, the grid, the pager and the
  // driver all take what they need from this one reading.
  auto written = std::make_shared<const sqltext::ConsoleStatement>(sqltext::read_console_statement(k, statement));
  if (auto psql = refuse_psql_line(*written)) co_return err(std::move(*psql));
  auto read_only = registry->session_is_read_only(session);
  if (!read_only) co_return err(read_only.error());
  if (*read_only && written->statement_class != sqltext::StatementClass::Read) co_return err(refuse_read_only());
  // COPY ... FROM STDIN takes its rows from the lines after it; only the
  // PostgreSQL driver feeds them to the server, and only when they are there.
  if (written->copy) {
    if (*kind != DbKind::Postgres) co_return err(AppError::refused(std::string(msg::copy_not_fed)));
    if (!written->copy->data_start) co_return err(AppError::refused(std::string(msg::copy_without_data)));
  }

  RunFacts facts;
  facts.filterable = written->filterable;
  facts.sortable = written->sortable;
  std::shared_ptr<const sqltext::ConsoleStatement> effective = written;
  if (wanted.filter || wanted.sort) {
    auto rewritten = sqltext::rewrite_console_statement(*written, wanted.filter, wanted.sort);
    if (!rewritten) co_return err(grid_field_refusal(wanted.filter.has_value(), wanted.sort.has_value()));
    effective = std::make_shared<const sqltext::ConsoleStatement>(std::move(*rewritten));
    // The grid's condition is part of what runs: a read-only session checks it too.
    if (*read_only && effective->statement_class != sqltext::StatementClass::Read) co_return err(refuse_read_only());
  }
  facts.countable = effective->countable;

  const std::optional<sqltext::PageableQuery>& page = effective->page;
  std::vector<std::uint32_t> key;
  if (page && page->shape == sqltext::QueryShape::Unordered) {
    auto claim = registry->claim_request(request, session);
    if (!claim) co_return err(claim.error());
    key = co_await ask_result_editability(registry, session, effective->text, claim->cancel);
  }
  std::optional<PageBoundary> boundary;
  if (page) {
    if (!key.empty()) boundary = PageBoundary::Keyed;
    else if (page->shape == sqltext::QueryShape::Ordered) boundary = PageBoundary::Ordered;
    else if (*kind != DbKind::Mssql) boundary = PageBoundary::Unordered;
  }
  std::shared_ptr<const sqltext::ConsoleStatement> to_run;
  if (!boundary) {
    if (wanted.offset > 0) co_return err(AppError::refused(std::string(msg::no_offset)));
    to_run = std::move(effective);
  } else {
    std::uint64_t limit = sat_add(limits.rows, 1);
    limit = std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    to_run = std::make_shared<const sqltext::ConsoleStatement>(sqltext::page_console_statement(
        *effective, *boundary == PageBoundary::Keyed ? key : std::vector<std::uint32_t>{}, wanted.offset, limit));
  }
  facts.boundary = boundary;
  driver::StatementSource target{driver::StatementSource::Sql{to_run->text, to_run}};
  co_return co_await pump_request(registry, session, request, std::move(target), std::move(sink), limits, facts);
}

}  // namespace

Answer<QueryOutcome> run_statement(std::string statement, RowsWanted wanted, Registry registry, std::string session,
                                   std::string request, std::shared_ptr<ChunkSink> sink, FetchLimits limits) {
  cancel_when_unreachable(*sink, registry, request);
  RequestEnder ender(registry, request, session);
  co_return co_await run_body(std::move(statement), std::move(wanted), registry, std::move(session), request,
                              std::move(sink), limits);
}

// ---- reading whole -----------------------------------------------------------------------------------------

Answer<void> CollectingSink::send(ResultChunk chunk, rt::CancelSignal) {
  const auto& rows = std::get<RowChunk>(chunk.value);
  auto acked = registry_->acknowledge_chunk(rows.request_id.value, rows.seq);
  if (!acked) co_return err(acked.error());
  auto locked = chunks_.lock();
  if (locked.poisoned) co_return err(AppError::internal(std::string(msg::chunks_poisoned)));
  locked.guard->push_back(std::move(chunk));
  co_return Done{};
}

qv::Result<std::vector<ResultChunk>, AppError> CollectingSink::take() {
  auto locked = chunks_.lock();
  if (locked.poisoned) return err(AppError::internal(std::string(msg::chunks_poisoned)));
  return std::exchange(*locked.guard, {});
}

Answer<Reading> read_node_rows(Registry registry, std::string session, std::string request, std::string statement,
                               RowsWanted wanted, FetchLimits limits) {
  auto sink = std::make_shared<CollectingSink>(registry);
  auto outcome = co_await run_statement(std::move(statement), std::move(wanted), registry, std::move(session),
                                        std::move(request), sink, limits);
  if (!outcome) co_return err(outcome.error());
  auto chunks = sink->take();
  if (!chunks) co_return err(chunks.error());
  co_return Reading{std::move(*chunks), std::move(*outcome)};
}

// ---- counting -------------------------------------------------------------------------------------------------

std::optional<std::string> count_statement(DbKind kind, std::string_view text) {
  return count_statement(sqltext::read_console_statement(text_kind(kind), std::string(text)));
}

std::optional<std::string> count_statement(const sqltext::ConsoleStatement& read) {
  if (!read.countable) return std::nullopt;
  const sqltext::Dialect d = read.query->grammar;
  sqltext::Query q = read.query->query;
  auto again = sqltext::parse_query(d, sqltext::print_query(d, q));
  if (!again || !(*again == q)) return std::nullopt;
  // The order does not change how many rows come back, unless the query's
  // own window needs it: WITH TIES takes the rows that tie with its last by
  // that order, and SQL Server reads OFFSET only after an ORDER BY. The
  // window itself stays, so the count is of the rows the query gives.
  if (!sqltext::window_needs_order(read.kind, q)) q.order_by.clear();
  if (q.body.kind != sqltext::SetExpr::Kind::Select || !q.body.select) return std::nullopt;
  sqltext::Expr one;
  one.kind = sqltext::Expr::Kind::Literal;
  one.text = "1";
  sqltext::SelectItem item;
  item.expr = std::move(one);
  item.alias = sqltext::Ident{"n", 0};
  q.body.select->items.clear();
  q.body.select->items.push_back(std::move(item));
  std::string inner = sqltext::print_query(d, q);
  auto check = sqltext::parse_query(d, inner);
  if (!check || !(*check == q)) return std::nullopt;
  return "select count(*) from (" + inner + ") qvl";
}

namespace {

Answer<std::optional<std::string>> count_body(Registry registry, std::string session, std::string request,
                                              std::string statement, std::optional<std::string> filter) {
  if (auto zero = refuse_zero_byte({statement, filter.value_or("")})) co_return err(std::move(*zero));
  auto kind = registry->session_dialect(session);
  if (!kind) co_return err(kind.error());
  // Read once: the guard and the count judge the same reading.
  std::optional<sqltext::ConsoleStatement> filtered =
      sqltext::read_console_statement(text_kind(*kind), std::move(statement));
  if (auto psql = refuse_psql_line(*filtered)) co_return err(std::move(*psql));
  if (filter) {
    filtered = sqltext::rewrite_console_statement(*filtered, filter, std::nullopt);
    if (!filtered) co_return err(grid_field_refusal(true, false));
  }
  auto read_only = registry->session_is_read_only(session);
  if (!read_only) co_return err(read_only.error());
  if (*read_only && filtered->statement_class != sqltext::StatementClass::Read) co_return err(refuse_read_only());
  auto counting = count_statement(*filtered);
  if (!counting) co_return std::optional<std::string>{};
  auto claim = registry->claim_request(request, session);
  if (!claim) co_return err(claim.error());
  rt::CancelSignal cancel = claim->cancel;
  auto handle = registry->find_work_session(session);
  if (!handle) co_return err(gone_while_waiting(handle.error(), session));
  auto held = co_await until_cancelled(std::move(*handle), cancel);
  if (!held) co_return err(held.error());
  // A count only reads: a cancel ends it at once, whatever the server does
  // with it, and a count still underway is seen out on its connection.
  rt::Clock& clock = registry->clock();
  auto ex = co_await boost::asio::this_coro::executor;
  const rt::CancelSignal racing = racing_signal(*held, cancel);
  auto u = std::make_shared<Underway>(
      Underway{std::move(*held),
               driver::StatementRequest{request, driver::StatementSource{driver::StatementSource::Sql{*counting}},
                                        cancel, false},
               nullptr,
               {},
               0});
  auto started = co_await start_racing(clock, u, racing);
  if (!started) co_return err(AppError::cancelled());
  if (!*started) {
    if (cancel.is_cancelled()) leave_settling(ex, clock, std::move(u));
    co_return err(started->error());
  }
  u->stream = std::move(**started);
  for (;;) {
    auto pulled = co_await pull_racing(clock, u, racing);
    if (!pulled) co_return err(AppError::cancelled());
    auto& next = *pulled;
    if (!next) co_return err(AppError::internal(std::string(msg::count_no_number)));
    if (!*next) {
      if (cancel.is_cancelled()) leave_settling(ex, clock, std::move(u));
      co_return err(next->error());
    }
    if (auto* c = std::get_if<driver::ChunkItem>(&**next)) {
      const auto& rows = c->chunk.rows;
      if (!rows.empty() && !rows[0].empty() && rows[0][0]) {
        std::optional<std::string> counted(*rows[0][0]);
        if (cancel.is_cancelled()) leave_settling(ex, clock, std::move(u));
        co_return counted;
      }
    }
  }
}

}  // namespace

Answer<std::optional<std::string>> count_statement_rows(Registry registry, std::string session, std::string request,
                                                        std::string statement, std::optional<std::string> filter) {
  RequestEnder ender(registry, request, session);
  auto answer = co_await count_body(registry, session, request, std::move(statement), std::move(filter));
  ender.disarm();
  auto removed = registry->remove_request(request, session);
  if (!removed) co_return err(removed.error());
  co_return answer;
}

// ---- begin, cancel, acknowledge --------------------------------------------------------------------------------

Answer<std::string> register_query_request(Registry registry, std::string session) {
  auto job = [registry, session] { return registry->insert_begun_request(session); };
  auto done = co_await rt::run_blocking(registry->runtime(), std::move(job));
  if (!done) co_return err(task_error(done.error()));
  co_return std::move(*done);
}

Answer<void> cancel_request(Registry registry, std::string request) {
  auto job = [registry, request] { return registry->signal_request_cancel(request); };
  auto done = co_await rt::run_blocking(registry->runtime(), std::move(job));
  if (!done) co_return err(task_error(done.error()));
  co_return std::move(*done);
}

}  // namespace qv::session
