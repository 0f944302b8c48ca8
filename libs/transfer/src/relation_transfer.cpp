#include "qv/transfer/relation_transfer.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "qv/core/ascii_case.h"
#include "qv/driver/messages.h"
#include "qv/session/raced_reading.h"
#include "qv/transfer/carry.h"

namespace qv::transfer {

namespace {

using session::Answer;

// The server route: one statement on the one session, its rows never
// leaving the server. Answers the count the server reported, if it did.
Answer<std::optional<std::uint64_t>> copy_on_server(session::Registry sessions, const RelationCopy& copy,
                                                    const CopyPlan& plan, rt::CancelSignal cancel) {
  auto handle = sessions->find_work_session(copy.source);
  if (!handle) co_return err(handle.error());
  auto held = co_await session::until_cancelled(std::move(*handle), cancel);
  if (!held) co_return err(held.error());
  // Raced as a console statement is: a cancel answers at once, whatever
  // the server does with it.
  session::RacedReading reading(sessions->clock(), std::move(*held), cancel);
  driver::StatementRequest req{
      copy.request, driver::StatementSource{driver::StatementSource::Sql{server_copy_statement(plan)}}, cancel, false};
  if (auto started = co_await reading.start(std::move(req)); !started) co_return err(started.error());
  while (true) {
    auto next = co_await reading.next();
    if (!next) co_return err(session::result_cut_short());
    if (!*next) co_return err(std::move(next->error()));
    if (auto* end = std::get_if<driver::EndItem>(&**next)) co_return end->affected;
  }
}

// How reading the source ended: the rows held, or why none are.
struct SourceRead {
  std::optional<AppError> failure;
  std::vector<Row> rows;
};

// What a copy between two sessions knows before it reads: between two kinds
// their forms and where the source's rows keep their marker letters; and
// what each target column is declared as.
struct Crossing {
  std::optional<std::pair<driver::CopyForms, driver::CopyForms>> kinds;
  std::optional<driver::CopyForms> moments;  // one kind: its forms, by which moments cross
  std::optional<std::size_t> marker;
  std::vector<std::string> target_types;
  std::vector<ColumnTaking> takings;
  std::vector<std::string> source_types;
};

// The classes of the copied source columns, as a statement that reads them
// and no row describes them: the row query may turn every value into text
// (DuckDB's does), and then its own columns say nothing of what they hold.
// Where the source cannot run such a statement, the row query's own
// description serves. The reading is left running when the request's
// cancel comes meanwhile.
boost::asio::awaitable<std::optional<std::vector<ColumnMeta>>> source_classes(session::RacedReading& reading,
                                                                              const RelationCopy& copy,
                                                                              const CopyPlan& plan,
                                                                              rt::CancelSignal cancel) {
  std::string columns;
  for (std::size_t i = 0; i < plan.source_written.size(); ++i) columns += (i ? ", " : "") + plan.source_written[i];
  std::string probe = "select " + columns + " from " + plan.source_name + " where 1 = 0";
  driver::StatementRequest req{copy.request, driver::StatementSource{driver::StatementSource::Sql{probe}}, cancel,
                               true};
  if (auto started = co_await reading.start(std::move(req)); !started) co_return std::nullopt;
  std::optional<std::vector<ColumnMeta>> found;
  while (true) {
    auto next = co_await reading.next();
    if (!next || !*next) break;
    if (auto* chunk = std::get_if<driver::ChunkItem>(&**next); chunk && chunk->chunk.columns && !found)
      found = *chunk->chunk.columns;
    if (std::holds_alternative<driver::EndItem>(**next)) break;
  }
  if (found && found->size() != plan.source_written.size()) found.reset();
  co_return found;
}

// Reads the whole source under the form of its print settings that a
// transfer writes (a server printing day-first dates would otherwise hand
// the target 03/04 for the 3rd of April), puts the settings back whatever
// became of the rows, and gives the connection back. Where `stored_as` is
// given, it takes each row's letters of how the source held its values.
Answer<std::vector<Row>> read_source(session::Registry sessions, const RelationCopy& copy, const CopyPlan& plan,
                                     rt::CancelSignal cancel, std::uint64_t read_bytes, const Crossing& cross,
                                     std::optional<ValueCarrier>& carrier, std::vector<std::string>* stored_as) {
  auto handle = sessions->find_work_session(copy.source);
  if (!handle) co_return err(handle.error());
  auto held = co_await session::until_cancelled(std::move(*handle), cancel);
  if (!held) co_return err(held.error());
  // Each statement races the cancel as a console statement does: a cancel
  // answers at once, and a statement the server runs on is left on its
  // connection, which puts the settings back once free.
  session::RacedReading source(sessions->clock(), std::move(*held), cancel);
  if (auto kept = co_await source.keep_settings(); !kept) co_return err(kept.error());

  SourceRead read;
  HeldRows kept(plan.positions, read_bytes);
  // Draining a refused read raises its signal; a child keeps that from
  // reading as a cancel of the whole request.
  rt::CancelSignal reading = cancel.child();
  // The values are carried by their columns' classes and their targets'
  // types, known before the first row is read: from a statement that reads
  // the columns and no row, else from the row query's own first chunk.
  auto plan_carrier = [&](const std::vector<ColumnMeta>& kept_classes) -> std::optional<AppError> {
    auto planned = ValueCarrier::plan(CarryPlan{kept_classes, plan.columns, plan.positions, cross.marker, cross.kinds,
                                                cross.target_types, cross.takings, cross.source_types, cross.moments});
    if (!planned) return planned.error();
    carrier = std::move(*planned);
    return std::nullopt;
  };
  if (auto classes = co_await source_classes(source, copy, plan, reading)) {
    if (auto refused = plan_carrier(*classes)) {
      co_await source.finish();
      co_return err(std::move(*refused));
    }
  }
  if (source.left_running()) co_return err(AppError::cancelled());
  driver::StatementRequest req{copy.request, driver::StatementSource{driver::StatementSource::Sql{plan.row_query}},
                               reading, true};
  auto started = co_await source.start(std::move(req));
  if (!started) {
    read.failure = cancel.is_cancelled() ? AppError::cancelled() : started.error();
  } else {
    bool complete = false;
    bool abandon = false;
    std::uint64_t number = 0;  // the source's rows read so far
    while (!complete && !read.failure) {
      auto next = co_await source.next();
      if (!next) {
        read.failure = session::result_cut_short();
        break;
      }
      if (!*next) {
        read.failure = std::move(next->error());
        break;
      }
      auto& item = **next;
      if (std::holds_alternative<driver::EndItem>(item)) {
        complete = true;
      } else if (auto* chunk = std::get_if<driver::ChunkItem>(&item)) {
        if (!chunk->chunk.truncated.empty()) {
          read.failure = session::refuse_value_not_whole(chunk->chunk.truncated.front());
          abandon = true;
          break;
        }
        if (!carrier && chunk->chunk.columns) {
          std::vector<ColumnMeta> kept_classes;
          for (std::size_t p : plan.positions)
            kept_classes.push_back(p < chunk->chunk.columns->size() ? (*chunk->chunk.columns)[p] : ColumnMeta{});
          if (auto refused = plan_carrier(kept_classes)) {
            read.failure = std::move(*refused);
            abandon = true;
            break;
          }
        }
        for (auto& row : chunk->chunk.rows) {
          ++number;
          if (carrier) {
            if (auto carried = carrier->carry(row, number); !carried) {
              read.failure = std::move(carried.error());
              abandon = true;
              break;
            }
          }
          if (carrier && stored_as) stored_as->push_back(carrier->stored_as(row));
          if (!kept.keep(row)) {
            read.failure = copy_too_large();
            abandon = true;
            break;
          }
        }
      }
    }
    if (abandon) co_await source.abandon();
  }
  co_await source.finish();
  if (read.failure) co_return err(std::move(*read.failure));
  co_return kept.take();
}

// A path that names no relation at all, as the drivers' dump plans say it:
// no table of that name (SQLite finds no row of it in its schema table), or
// none under the node. A copy refuses it as a path that is not one relation.
bool names_no_relation(const AppError& e) {
  if (const auto* i = std::get_if<AppError::Internal>(&e.value))
    return i->message == driver::msg::kNoTableOfThatName || i->message == driver::msg::kNothingToDump;
  if (const auto* q = std::get_if<AppError::Query>(&e.value)) return q->message == driver::msg::kNoRows && !q->sqlstate;
  return false;
}

// Whether `asked` names a node above the relation its plan found (a schema
// or a database that holds this one table) rather than the relation itself.
// A copy goes from one relation into one relation, so a schema is refused
// even where it holds a single table.
bool names_a_container(const ObjectPath& asked, const ObjectPath& found) {
  return asked.value.size() < found.value.size() &&
         std::equal(asked.value.begin(), asked.value.end(), found.value.begin());
}

}  // namespace

Answer<driver::DumpRelation> dump_single_relation(session::Registry sessions, std::string session, ObjectPath path,
                                                  rt::CancelSignal cancel) {
  auto handle = sessions->find_work_session(session);
  if (!handle) co_return err(handle.error());
  qv::Result<driver::DumpPlan, AppError> plan = err(AppError::internal(""));
  {
    auto held = co_await session::until_cancelled(std::move(*handle), cancel);
    if (!held) co_return err(held.error());
    // Raced as a statement is: a plan the server is slow to answer leaves
    // the cancel answered at once.
    session::RacedReading asking(sessions->clock(), std::move(*held), std::move(cancel));
    plan = co_await asking.call<driver::DumpPlan>(
        [path = std::move(path)](driver::DriverConnection& conn) { return conn.dump_plan(path); });
    co_await asking.finish();
    if (!plan && std::holds_alternative<AppError::Cancelled>(plan.error().value)) co_return err(plan.error());
  }
  if (!plan) co_return err(names_no_relation(plan.error()) ? copy_not_one_relation() : plan.error());
  if (plan->relations.size() != 1) co_return err(copy_not_one_relation());
  co_return std::move(plan->relations.front());
}

Answer<CopyReport> transfer_relation(session::Registry sessions, RelationCopy copy, rt::CancelSignal cancel,
                                     CopyProgressFn progress, std::uint64_t read_bytes) {
  auto source = co_await dump_single_relation(sessions, copy.source, copy.from, cancel);
  if (!source) co_return err(source.error());
  if (names_a_container(copy.from, source->path)) co_return err(copy_not_one_relation());
  auto target = co_await dump_single_relation(sessions, copy.target, copy.into, cancel);
  if (!target) co_return err(target.error());
  if (names_a_container(copy.into, target->path)) co_return err(copy_not_one_relation());
  auto plan = plan_copy(*source, *target, copy.source == copy.target);
  if (!plan) co_return err(plan.error());

  CopyReport report;
  report.route = plan->route;
  report.columns = plan->columns;
  if (plan->route == CopyRoute::Server) {
    auto count = co_await copy_on_server(sessions, copy, *plan, cancel);
    if (!count) co_return err(count.error());
    if (*count && progress) progress(**count);
    report.rows = *count;
    co_return report;
  }

  // Two kinds: each value crosses by its class into the target's form.
  Crossing cross;
  auto source_kind = sessions->session_dialect(copy.source);
  if (!source_kind) co_return err(source_kind.error());
  auto target_kind = sessions->session_dialect(copy.target);
  if (!target_kind) co_return err(target_kind.error());
  if (*source_kind != *target_kind) {
    cross.kinds = std::pair{sessions->drivers().driver_for(*source_kind).copy_forms(),
                            sessions->drivers().driver_for(*target_kind).copy_forms()};
  } else {
    cross.moments = sessions->drivers().driver_for(*source_kind).copy_forms();
  }
  // The marker letters say how the source held each value, which a target
  // that keeps values in the class it is given writes them by.
  if (source->row_form == driver::kMarkerColumn) cross.marker = source->columns.size();
  // What each target column is declared as, from its server's own
  // catalogue: a number is checked against the digits it keeps.
  if (auto described = co_await session::describe_relation(sessions, copy.target, copy.into)) {
    for (const auto& name : plan->columns) {
      auto it = std::find_if(described->columns.begin(), described->columns.end(),
                             [&](const SnapshotColumn& c) { return c.name == name; });
      cross.target_types.push_back(it == described->columns.end() ? std::string() : it->type_name);
      cross.takings.push_back(it == described->columns.end() ? ColumnTaking{}
                                                             : column_taking(it->type_name, *target_kind));
    }
  }
  // The source's declared types where a result column's name says too
  // little: a BIT's width, which its bytes round up to whole bytes.
  if (cross.kinds && !cross.target_types.empty())
    if (auto described = co_await session::describe_relation(sessions, copy.source, copy.from))
      for (const auto& name : plan->columns) {
        auto it = std::find_if(described->columns.begin(), described->columns.end(), [&](const SnapshotColumn& c) {
          return qv::text::ascii_lower(c.name) == qv::text::ascii_lower(name);
        });
        cross.source_types.push_back(it == described->columns.end() ? std::string() : it->type_name);
      }
  std::optional<ValueCarrier> carrier;
  std::vector<std::string> stored_as;
  bool letters = sessions->drivers().driver_for(*target_kind).copy_forms().reads_stored_as;
  auto rows =
      co_await read_source(sessions, copy, *plan, cancel, read_bytes, cross, carrier, letters ? &stored_as : nullptr);
  if (!rows) co_return err(rows.error());

  auto handle = sessions->find_work_session(copy.target);
  if (!handle) co_return err(handle.error());
  driver::TableLoadRequest job;
  job.table = copy.into;
  job.columns = plan->columns;
  job.rows = std::move(*rows);
  job.cancel = cancel;
  job.progress = progress;
  job.batch_rows = copy_batch_rows(plan->columns.size(), plan->batch_cap);
  if (carrier) {
    job.instants_in_utc = carrier->instants_in_utc();
    // Texts bound for a timestamp without a zone are read by its server, as
    // a load's are; the carrier outlives the load it is asked from.
    job.clocks_in_utc = carrier->clocks_in_utc();
    job.unplaced_moment = [&c = *carrier](std::uint64_t row, std::size_t column, std::string_view text,
                                          std::string_view why) { return c.unplaced(row, column, text, why); };
  }
  if (stored_as.size() == job.rows.size()) job.stored_as = std::move(stored_as);
  qv::Result<driver::LoadTotals, AppError> loaded = err(AppError::internal(""));
  {
    // A cancel while the target's connection is waited for answers at once,
    // nothing written.
    auto held = co_await session::until_cancelled(std::move(*handle), cancel);
    loaded = held ? co_await (*held)->load(job) : err(held.error());
  }
  if (!loaded) co_return err(loaded.error());
  if (progress) progress(loaded->rows);
  report.rows = loaded->rows;
  co_return report;
}

}  // namespace qv::transfer
