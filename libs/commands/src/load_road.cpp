#include "qv/commands/load_road.h"

#include <algorithm>
#include <variant>

#include "qv/commands/channels.h"
#include "qv/shell/command_sink.h"
#include "qv/transfer/column_taking.h"
#include "qv/transfer/copy_plan.h"
#include "request_guards.h"

namespace qv::commands {

std::uint64_t load_batch_rows(std::size_t columns) {
  // A copy's batches follow the same rule, with its target's cap on top.
  return transfer::copy_batch_rows(columns, std::nullopt);
}

session::Answer<void> guard_before_writing(session::Registry sessions, std::string session, rt::CancelSignal cancel) {
  auto read_only = sessions->session_is_read_only(session);
  if (!read_only) co_return err(read_only.error());
  if (*read_only) co_return err(session::refuse_read_only());
  auto handle = sessions->find_work_session(session);
  if (!handle) co_return err(handle.error());
  TxStatus status;
  {
    auto held = co_await session::until_cancelled(std::move(*handle), std::move(cancel));
    if (!held) co_return err(held.error());
    auto asked = co_await (*held)->transaction_state();
    if (!asked) co_return err(asked.error());
    status = *asked;
  }
  if (status.state == TxState::Open || status.state == TxState::Failed)
    co_return err(AppError::refused(std::string(kTransactionOpen)));
  co_return qv::Result<void, AppError>{};
}

session::Answer<driver::LoadTotals> run_load(session::Registry sessions, std::string session, std::string request,
                                             LoadJob job) {
  RequestEnder ender(sessions, request);
  auto duty = sessions->session_has_duty(session, Duty::Load);
  if (!duty) co_return err(duty.error());
  if (!*duty) co_return err(AppError::refused(std::string(kCannotLoad)));
  if (auto guarded = co_await guard_before_writing(sessions, session, cancel_of(sessions, request)); !guarded)
    co_return err(guarded.error());

  auto claim = sessions->claim_request(request);
  if (!claim) co_return err(claim.error());

  // Each text is read by its column's class, as the target's own catalogue
  // declares the column: truth values in the target's form, numbers checked
  // against the digits the column keeps. Rows made beforehand are read
  // before anything is sent; rows from a file as each batch is made, inside
  // the load's one transaction.
  auto kind = sessions->session_dialect(session);
  if (!kind) co_return err(kind.error());
  bool instants_in_utc = false;
  std::vector<bool> clocks_in_utc, clocks_in_session;
  std::function<AppError(std::uint64_t, std::size_t, std::string_view, std::string_view)> unplaced;
  if (auto described = co_await session::describe_relation(sessions, session, job.table)) {
    std::vector<std::string> declared;
    for (const auto& name : job.columns) {
      auto it = std::find_if(described->columns.begin(), described->columns.end(),
                             [&](const SnapshotColumn& c) { return c.name == name; });
      declared.push_back(it == described->columns.end() ? std::string() : it->type_name);
    }
    auto reading = std::make_shared<transfer::FieldReading>(job.columns, declared, *kind,
                                                            sessions->drivers().driver_for(*kind).copy_forms());
    instants_in_utc = reading->instants_in_utc();
    clocks_in_utc = reading->clocks_in_utc();
    clocks_in_session = reading->clocks_in_session();
    unplaced = [reading](std::uint64_t row, std::size_t column, std::string_view text, std::string_view why) {
      return reading->unplaced(row, column, text, why);
    };
    if (reading->reads_anything()) {
      if (job.source) {
        auto read = std::make_shared<std::uint64_t>(0);
        job.source = [reading, read, inner = std::move(job.source)](std::vector<Row>& out,
                                                                    std::size_t most) -> Result<void, AppError> {
          std::size_t from = out.size();
          auto more = inner(out, most);
          if (!more) return more;
          for (std::size_t i = from; i < out.size(); ++i)
            if (auto r = reading->read(out[i], ++*read); !r) return r;
          return {};
        };
      } else {
        for (std::size_t i = 0; i < job.rows.size(); ++i)
          if (auto r = reading->read(job.rows[i], i + 1); !r) co_return err(r.error());
      }
    }
  }

  auto handle = sessions->find_work_session(session);
  if (!handle) co_return err(handle.error());

  driver::TableLoadRequest asked{std::move(job.table),  std::move(job.columns),  std::move(job.rows),
                                 claim->cancel,         std::move(job.progress), job.batch_rows,
                                 std::move(job.source), instants_in_utc};
  asked.clocks_in_utc = std::move(clocks_in_utc);
  asked.clocks_in_session = std::move(clocks_in_session);
  asked.unplaced_moment = std::move(unplaced);
  asked.skipped_clocks_move_on = job.generated;
  qv::Result<driver::LoadTotals, AppError> totals = driver::LoadTotals{};
  {
    // The driver looks at the cancel signal before each batch, so a cancel
    // lands at a batch boundary; one while the lock is waited for (behind a
    // statement left running there) answers at once, nothing written.
    auto held = co_await session::until_cancelled(std::move(*handle), claim->cancel);
    totals = held ? co_await (*held)->load(asked) : err(held.error());
  }
  (void)sessions->remove_request(request);
  co_return totals;
}

std::function<void(std::uint64_t)> load_progress_sender(std::shared_ptr<shell::Channel> channel) {
  return [channel = std::move(channel)](std::uint64_t rows) {
    if (channel) send_load_progress(*channel, LoadProgress{rows});
  };
}

}  // namespace qv::commands
