#include "qv/commands/export.h"

#include <chrono>
#include <variant>

#include "qv/commands/channels.h"
#include "qv/commands/files.h"
#include "qv/driver/spare_rows.h"
#include "qv/session/raced_reading.h"
#include "qv/session/text_kinds.h"
#include "qv/shell/command_sink.h"
#include "qv/sqltext/classify.h"
#include "qv/sqltext/split.h"
#include "qv/transfer/sink.h"
#include "qv/transfer/writer.h"
#include "request_guards.h"
#include "stage_end.h"

namespace qv::commands {

namespace asio = boost::asio;

namespace {

constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// The text's one statement, without its terminator and the comments and
// white space around it; none when the text holds more than one statement
// or cannot be read to its end.
std::optional<std::string> one_statement(const session::Registry& sessions, const std::string& sid,
                                         const std::string& text) {
  auto kind = sessions->session_dialect(sid);
  if (!kind) return std::nullopt;
  auto split = sqltext::split_statements(session::text_kind(*kind), text);
  if (split.stopped || split.pieces.size() != 1) return std::nullopt;
  const auto& p = split.pieces.front();
  return text.substr(p.start, p.end - p.start);
}

// The answer for a failed write, by its kind: a value the writer would not
// write is the person's data refused with the writer's own sentence, the
// part file's failure is its own error, and only a writer failing in itself
// is a fault of the program.
AppError output_failure(const transfer::OutputError& e, const PartFileSink& file) {
  switch (e.kind) {
    case transfer::OutputErrorKind::InvalidData: return AppError::refused(e.message);
    case transfer::OutputErrorKind::Io:
      if (file.failure()) return *file.failure();
      break;
    case transfer::OutputErrorKind::Other: break;
  }
  return AppError::internal(e.message);
}

bool changes_data(sqltext::StatementClass c) {
  return c == sqltext::StatementClass::Write || c == sqltext::StatementClass::UnguardedWrite ||
         c == sqltext::StatementClass::Destructive;
}

// The state the row loop writes through.
struct ExportSink {
  const PartFileSink& file;
  transfer::BufferedSink& out;
  transfer::ExportWriter& writer;
  bool bom = false;
  bool header_written = false;
  std::uint64_t rows = 0;

  transfer::Written header(const std::vector<ColumnMeta>& columns) {
    header_written = true;
    if (bom)
      if (auto w = out.write("\xEF\xBB\xBF"); !w) return w;
    return writer.write_header(columns, out);
  }
};

// Reads the statement's rows into the writer until they end, fail or are
// cancelled; a read stopped early for a reason of its own is drained, a
// cancelled one seen out apart.
asio::awaitable<StageEnd> read_rows_into(rt::Clock& clock, session::RacedReading& reading, ExportSink& sink,
                                         std::optional<std::uint64_t> estimate, const ExportProgressFn& progress) {
  StageEnd end;
  bool complete = false;
  ExportProgressSeries series(estimate);
  std::optional<rt::Clock::SteadyTime> last_sent;
  while (!complete) {
    auto next = co_await reading.next();
    if (!next) {
      end.error = session::result_cut_short();
      break;
    }
    if (!*next) {
      if (is_cancelled_error(next->error())) end.cancelled = true;
      else end.error = std::move(next->error());
      break;
    }
    auto& item = **next;
    if (std::holds_alternative<driver::NoticesItem>(item)) continue;
    if (std::holds_alternative<driver::EndItem>(item)) {
      complete = true;
      break;
    }
    auto& chunk = std::get<driver::ChunkItem>(item).chunk;
    if (!chunk.truncated.empty()) {
      end.error = session::refuse_value_not_whole(chunk.truncated.front());
      break;
    }
    if (chunk.columns && !sink.header_written) {
      if (auto w = sink.header(*chunk.columns); !w) {
        end.error = output_failure(w.error(), sink.file);
        break;
      }
    }
    for (const auto& row : chunk.rows) {
      if (!sink.header_written) {
        if (auto w = sink.header({}); !w) {
          end.error = output_failure(w.error(), sink.file);
          break;
        }
      }
      ++sink.rows;
      if (auto w = sink.writer.write_row(row, sink.out); !w) {
        end.error = output_failure(w.error(), sink.file);
        break;
      }
    }
    if (end.error) break;
    driver::give_back_rows(std::move(chunk.rows));
    auto now = clock.steady_now();
    if (!last_sent || now - *last_sent >= kProgressEvery) {
      // The bytes counted are those in the file: what the buffer holds goes
      // there first.
      if (auto f = sink.out.flush(); !f) {
        end.error = output_failure(f.error(), sink.file);
        break;
      }
      if (progress) progress(series.next(sink.rows, sink.out.bytes()));
      last_sent = now;
    }
  }
  if (end.error) co_await reading.abandon();
  co_return end;
}

}  // namespace

session::Answer<ExportReport> run_export(session::Registry sessions, const shell::ChosenFiles& chosen, ExportCall call,
                                         ExportProgressFn progress) {
  RequestEnder ender(sessions, call.request);
  const std::string& sid = call.session;

  if (auto r = require_chosen_file(chosen, call.target.path); !r) co_return err(r.error());
  auto settings = transfer::validate_export_options(call.target.options);
  if (!settings) co_return err(settings.error());

  // An export runs the statement again: one that changes data would change
  // it a second time, whatever kind of session it is on. These refusals cost
  // nothing, so they come before the round trip of an INSERT script, the
  // part file and a writer's temporary files. On a read-only session such a
  // statement is refused for being no read, after the part file, in its turn.
  if (auto zero =
          session::refuse_zero_byte({call.asked.sql, call.asked.filter.value_or(""), call.asked.sort.value_or("")}))
    co_return err(std::move(*zero));
  auto read_only = sessions->session_is_read_only(sid);
  if (!read_only) co_return err(read_only.error());
  auto dialect = sessions->session_dialect(sid);
  if (!dialect) co_return err(dialect.error());
  const auto forms = sessions->drivers().driver_for(*dialect).copy_forms();
  settings->bit_strings = forms.bit_strings;
  settings->subtyped_binary = forms.binary_text == driver::BinaryText::Subtyped;
  auto kind = sqltext::statement_kind(session::text_kind(*dialect), call.asked.sql);
  if (!*read_only && changes_data(kind)) co_return err(AppError::refused(std::string(kExportChangesData)));

  // Which table the rows came from is a fact about the statement as written,
  // not about how much of it the grid keeps.
  std::optional<driver::InsertTarget> insert_target;
  std::optional<std::string> marked_select;
  if (call.target.options.format == ExportFormat::InsertScript) {
    auto duty = sessions->session_has_duty(sid, Duty::InsertScript);
    if (!duty) co_return err(duty.error());
    if (!*duty) co_return err(AppError::refused(std::string(kNoTableOfResult)));
    auto handle = sessions->find_work_session(sid);
    if (!handle) co_return err(handle.error());
    const rt::CancelSignal cancel = cancel_of(sessions, call.request);
    auto held = co_await session::until_cancelled(std::move(*handle), cancel);
    // A session closed while this waited is its refusal, not a cancel.
    if (!held && is_cancelled_error(held.error())) co_return ExportReport{0, 0, true};
    if (!held) co_return err(held.error());
    session::RacedReading asking(sessions->clock(), std::move(*held), cancel);
    auto named = co_await asking.call<std::optional<driver::InsertTarget>>(
        [sql = call.asked.sql](driver::DriverConnection& conn) { return conn.insert_script(sql); });
    co_await asking.finish();
    if (!named && is_cancelled_error(named.error())) co_return ExportReport{0, 0, true};
    if (!named) co_return err(named.error());
    insert_target = std::move(*named);
    // The marked rows are read over the statement itself, so it must be one
    // statement: with more (or a text the splitter cannot read) the script is
    // written from the rows as they come, as for the other kinds.
    if (insert_target && insert_target->marked_select) {
      if (one_statement(sessions, sid, call.asked.sql)) marked_select = insert_target->marked_select;
      else insert_target->marked_select.reset();
    }
  }

  auto opened = open_export_file(call.target.path);
  if (!opened) co_return err(opened.error());
  PartKeeper part(std::move(*opened));

  auto writer = transfer::make_writer(call.target.options.format, *settings, std::move(insert_target));
  if (!writer) co_return err(writer.error());

  if (*read_only) {
    if (kind != sqltext::StatementClass::Read) co_return err(session::refuse_read_only());
    // The grid's condition and ordering run as part of the statement: a
    // read-only session judges the statement they make, as a run does. One
    // that cannot be made is refused below, in its turn.
    if (call.asked.filter || call.asked.sort) {
      auto narrowed = sessions->apply_grid_filter(sid, call.asked.sql, call.asked.filter, call.asked.sort);
      if (narrowed && sqltext::statement_kind(session::text_kind(*dialect), *narrowed) != sqltext::StatementClass::Read)
        co_return err(session::refuse_read_only());
    }
  }

  auto narrowed = sessions->apply_grid_filter(sid, call.asked.sql, call.asked.filter, call.asked.sort);
  if (!narrowed) co_return err(narrowed.error());
  // The rows of a script whose values' texts do not tell their kinds are
  // read through the driver's select list, each with a marker of its
  // values' kinds, over the statement without its terminator and the
  // comments around it.
  if (marked_select) {
    auto body = one_statement(sessions, sid, *narrowed);
    if (!body) co_return err(AppError::internal("the result's statement could not be read again for its script"));
    *narrowed = "select " + *marked_select + " from (\n" + *body + "\n)";
  }

  auto claim = sessions->claim_request(call.request);
  if (!claim) co_return err(claim.error());
  rt::CancelSignal cancel = claim->cancel;
  auto handle = sessions->find_work_session(sid);
  if (!handle) co_return err(handle.error());

  PartFileSink file(part.file());
  transfer::BufferedSink out(file);
  ExportSink sink{file, out, **writer, settings->bom};
  StageEnd stage;
  {
    auto held = co_await session::until_cancelled(std::move(*handle), cancel);
    if (!held) {
      stage = stage_ended_by(std::move(held.error()));
    } else {
      // The statement races the cancel as a console statement does: a
      // cancel ends the export at once, and a statement the server runs on
      // is left on its connection, which puts the settings back once free.
      session::RacedReading reading(sessions->clock(), std::move(*held), cancel);
      std::optional<std::uint64_t> estimate;
      auto estimated = co_await reading.call<std::optional<driver::PlanEstimate>>(
          [sql = *narrowed](driver::DriverConnection& conn) { return conn.estimate(sql); });
      if (!estimated) stage = stage_ended_by(std::move(estimated.error()));
      else if (*estimated) estimate = (*estimated)->rows;
      // The session's own print settings come back whatever became of the
      // rows.
      if (stage.ok())
        if (auto kept = co_await reading.keep_settings(); !kept) stage = stage_ended_by(std::move(kept.error()));
      if (stage.ok()) {
        driver::StatementRequest req{call.request, driver::StatementSource{driver::StatementSource::Sql{*narrowed}},
                                     cancel, true};
        auto started = co_await reading.start(std::move(req));
        if (!started) {
          stage = stage_ended_by(std::move(started.error()));
        } else {
          stage = co_await read_rows_into(sessions->clock(), reading, sink, estimate, progress);
        }
      }
      co_await reading.finish();
    }
  }
  (void)sessions->remove_request(call.request);

  if (stage.error) co_return err(std::move(*stage.error));
  // A result that never described its columns still gets its head, so
  // that the writer's tail closes something (JSON's "]", XML's root). A
  // cancelled export is finished too, so that its report counts every byte
  // of what it wrote, tail included; only then does the keeper remove its
  // part file, which never takes the target's place.
  if (!sink.header_written)
    if (auto w = sink.header({}); !w) co_return err(output_failure(w.error(), file));
  if (auto w = sink.writer.finish(out); !w) co_return err(output_failure(w.error(), file));
  if (auto w = out.flush(); !w) co_return err(output_failure(w.error(), file));
  ExportReport report{sink.rows, out.bytes(), stage.cancelled};
  if (stage.cancelled) co_return report;
  if (auto handed = hand_on(part); !handed) co_return err(handed.error());
  co_return report;
}

void register_export(Dispatcher& d, SessionServices s) {
  auto sv = std::make_shared<SessionServices>(std::move(s));
  d.on_async("export_result", [sv](Call& c) -> asio::awaitable<Answer> {
    auto session = c.arg<SessionId>("sessionId");
    if (!session) co_return Answer::refused(session.error());
    auto request = c.arg<RequestId>("requestId");
    if (!request) co_return Answer::refused(request.error());
    auto asked = c.arg<ExportRequest>("asked");
    if (!asked) co_return Answer::refused(asked.error());
    auto target = c.arg<ExportTarget>("target");
    if (!target) co_return Answer::refused(target.error());
    auto channel = c.channel("onProgress");
    if (!channel) co_return Answer::refused(channel.error());
    ChannelEnder ends{*channel};
    auto send = [ch = *channel](const ExportProgress& p) { send_export_progress(*ch, p); };
    auto report =
        co_await run_export(sv->sessions, *sv->chosen,
                            ExportCall{session->value, request->value, std::move(*asked), std::move(*target)}, send);
    co_return answer(report);
  });
}

}  // namespace qv::commands
