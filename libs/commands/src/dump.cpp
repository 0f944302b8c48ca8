#include "qv/commands/dump.h"

#include <chrono>
#include <variant>

#include "qv/commands/channels.h"
#include "qv/commands/files.h"
#include "qv/session/raced_reading.h"
#include "qv/shell/command_sink.h"
#include "qv/transfer/dump.h"
#include "qv/transfer/sink.h"
#include "qv/transfer/writer.h"
#include "request_guards.h"
#include "stage_end.h"

namespace qv::commands {

namespace asio = boost::asio;

namespace {

constexpr auto kDumpProgressEvery = std::chrono::milliseconds(100);

// A failed write of the dump: the file's own failure as it was, anything
// else (a value the INSERT writer would not write, a marker that does not
// fit) as an internal error carrying the writer's sentence unchanged.
AppError dump_output_failure(const transfer::OutputError& e, const PartFileSink& file) {
  if (e.kind == transfer::OutputErrorKind::Io && file.failure()) return *file.failure();
  return AppError::internal(e.message);
}

// A message counts the relations finished (the one being written counts
// once its rows are all in) and the bytes in the file, the buffer's first.
struct DumpProgressSender {
  const DumpProgressFn& fn;
  std::uint64_t total = 0;
  transfer::Written send(transfer::DumpSink& sink, bool relation_complete) const {
    if (auto f = sink.flush(); !f) return f;
    const std::uint64_t begun = sink.relations_begun();
    const std::uint64_t finished = relation_complete || begun == 0 ? begun : begun - 1;
    if (fn) fn(DumpProgress{finished, sink.rows(), sink.bytes(), total});
    return {};
  }
};

// One relation: its create statement, then every row of its row query.
asio::awaitable<StageEnd> dump_relation_rows(session::RacedReading& reading, rt::Clock& clock,
                                             const std::string& request, rt::CancelSignal cancel,
                                             const driver::DumpRelation& relation, transfer::DumpSink& sink,
                                             const PartFileSink& file, const DumpProgressSender& progress) {
  const auto& columns = relation.dump_columns.empty() ? relation.columns : relation.dump_columns;
  if (columns.empty()) co_return StageEnd{false, AppError::internal(std::string(kDumpNamesNoColumns))};
  if (auto w = sink.begin_relation(relation); !w) co_return StageEnd{false, dump_output_failure(w.error(), file)};

  driver::StatementRequest req{request,
                               driver::StatementSource{driver::StatementSource::Sql{
                                   relation.dump_select.empty() ? relation.select : relation.dump_select}},
                               cancel, true};
  auto started = co_await reading.start(std::move(req));
  if (!started) co_return stage_ended_by(std::move(started.error()));
  auto last_sent = clock.steady_now();
  StageEnd end;
  for (;;) {
    auto next = co_await reading.next();
    if (!next) {
      end.error = session::result_cut_short();
      break;
    }
    if (!*next) {
      end = stage_ended_by(std::move(next->error()));
      break;
    }
    auto& item = **next;
    // The end mark is the stream's last item: the server said the result
    // is complete.
    if (std::holds_alternative<driver::EndItem>(item)) break;
    auto* chunk_item = std::get_if<driver::ChunkItem>(&item);
    if (!chunk_item) continue;
    const auto& chunk = chunk_item->chunk;
    if (!chunk.truncated.empty()) {
      end.error = session::refuse_value_not_whole(chunk.truncated.front());
      break;
    }
    for (const auto& row : chunk.rows) {
      if (auto w = sink.write_dump_row(row); !w) {
        end.error = dump_output_failure(w.error(), file);
        break;
      }
    }
    if (end.error) break;
    auto now = clock.steady_now();
    if (now - last_sent >= kDumpProgressEvery) {
      if (auto sent = progress.send(sink, false); !sent) {
        end.error = dump_output_failure(sent.error(), file);
        break;
      }
      last_sent = now;
    }
  }
  // The connection is clean again before the settings are put back on it;
  // a cancelled statement is seen out apart.
  if (end.error) co_await reading.abandon();
  if (!end.ok()) co_return end;
  if (auto sent = progress.send(sink, true); !sent) co_return StageEnd{false, dump_output_failure(sent.error(), file)};
  co_return end;
}

}  // namespace

session::Answer<DumpReport> run_dump(session::Registry sessions, const shell::ChosenFiles& chosen, DumpCall call,
                                     DumpProgressFn progress) {
  RequestEnder ender(sessions, call.request);

  if (auto r = require_chosen_file(chosen, call.file); !r) co_return err(r.error());
  auto opened = open_export_file(call.file);
  if (!opened) co_return err(opened.error());
  PartKeeper part(std::move(*opened));

  // The dump's fixed options: of these only the line ending and the rows per
  // statement reach the file.
  auto settings = transfer::validate_export_options(
      ExportOptions{ExportFormat::InsertScript, ",", LineEnding::Lf, false, true, false, 1000});
  if (!settings) co_return err(settings.error());

  PartFileSink file(part.file());
  transfer::DumpSink sink(file, *settings);

  auto claim = sessions->claim_request(call.request);
  if (!claim) co_return err(claim.error());
  rt::CancelSignal cancel = claim->cancel;
  auto handle = sessions->find_work_session(call.session);
  if (!handle) co_return err(handle.error());

  StageEnd stage;
  {
    auto held = co_await session::until_cancelled(std::move(*handle), cancel);
    if (!held) {
      stage = stage_ended_by(std::move(held.error()));
    } else {
      // Each call and row query races the cancel as a console statement
      // does: a cancel ends the dump at once, and a statement the server runs
      // on is left on its connection, which puts the settings back once free.
      session::RacedReading reading(sessions->clock(), std::move(*held), cancel);
      auto plan = co_await reading.call<driver::DumpPlan>(
          [path = call.path](driver::DriverConnection& conn) { return conn.dump_plan(path); });
      if (!plan) stage = stage_ended_by(std::move(plan.error()));
      // A relation the file could not make again refuses the whole dump
      // before anything is written.
      if (stage.ok())
        for (const auto& relation : plan->relations)
          if (relation.dump_refusal) {
            stage.error = *relation.dump_refusal;
            break;
          }
      if (stage.ok())
        if (auto w = sink.write_preamble(plan->setup); !w) stage.error = dump_output_failure(w.error(), file);
      // The session's own print settings come back whatever became of the
      // rows.
      if (stage.ok())
        if (auto kept = co_await reading.keep_settings(); !kept) stage = stage_ended_by(std::move(kept.error()));
      if (stage.ok()) {
        DumpProgressSender sender{progress, plan->relations.size()};
        for (const auto& relation : plan->relations) {
          stage = co_await dump_relation_rows(reading, sessions->clock(), call.request, cancel, relation, sink, file,
                                              sender);
          if (!stage.ok()) break;
        }
      }
      co_await reading.finish();
    }
  }
  if (auto removed = sessions->remove_request(call.request); !removed) stage = StageEnd{false, removed.error()};
  // On an error the sink is dropped unfinished and the keeper removes the
  // part file.
  if (stage.error) co_return err(std::move(*stage.error));
  // A cancelled dump is removed unfinished too: closing its last statement
  // would only write what is thrown away, and a failure there would turn the
  // cancel into an error.
  if (stage.cancelled) co_return DumpReport{sink.relations_begun(), sink.rows(), sink.bytes(), true};

  auto counts = sink.finish();
  if (!counts) co_return err(dump_output_failure(counts.error(), file));
  if (auto handed = hand_on(part); !handed) co_return err(handed.error());
  co_return DumpReport{counts->relations, counts->rows, counts->bytes, false};
}

void register_dump(Dispatcher& d, SessionServices s) {
  auto sv = std::make_shared<SessionServices>(std::move(s));
  d.on_async("dump_objects", [sv](Call& c) -> asio::awaitable<Answer> {
    auto session = c.arg<SessionId>("sessionId");
    if (!session) co_return Answer::refused(session.error());
    auto request = c.arg<RequestId>("requestId");
    if (!request) co_return Answer::refused(request.error());
    auto path = c.arg<ObjectPath>("path");
    if (!path) co_return Answer::refused(path.error());
    auto file = c.arg<std::string>("file");
    if (!file) co_return Answer::refused(file.error());
    auto channel = c.channel("onProgress");
    if (!channel) co_return Answer::refused(channel.error());
    ChannelEnder ends{*channel};
    auto send = [ch = *channel](const DumpProgress& p) { send_dump_progress(*ch, p); };
    auto report = co_await run_dump(sv->sessions, *sv->chosen,
                                    DumpCall{session->value, request->value, std::move(*path), std::move(*file)}, send);
    co_return answer(report);
  });
}

}  // namespace qv::commands
