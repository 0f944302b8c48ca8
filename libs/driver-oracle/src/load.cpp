// Loads: one insert executed over VARCHAR2 arrays, a batch at a time, all
// under the connection's lock. With no transaction of the person's open the
// load commits once at the end and rolls back on a failure or a cancel;
// inside the person's transaction it works under a savepoint and leaves the
// commit to the person, so their own pending work is never committed or
// thrown away by a load.
#include "connection.h"
#include "qv/driver/load_rows.h"
#include "qv/driver-oracle/messages.h"

namespace qv::driver::oracle {

std::string insert_sql(std::string_view schema, std::string_view table, const std::vector<std::string>& columns) {
  std::string names, marks;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) {
      names += ", ";
      marks += ", ";
    }
    names += quoted_name(columns[i]);
    marks += ":" + std::to_string(i + 1);
  }
  return "insert into " + qualified_pair(schema, table) + " (" + names + ") values (" + marks + ")";
}

std::vector<std::uint32_t> bind_widths(const std::vector<Row>& rows, std::size_t columns) {
  std::vector<std::uint32_t> widths(columns, 1);
  for (const auto& row : rows)
    for (std::size_t c = 0; c < columns && c < row.size(); ++c)
      if (row[c])
        widths[c] = static_cast<std::uint32_t>(
            std::max<std::uint64_t>(widths[c], std::min<std::uint64_t>(row[c]->size(), 4294967295u)));
  return widths;
}

namespace {

// What one load task does with one batch.
Result<void, AppError> load_batch(Connection& c, const std::string& sql, const std::vector<Row>& rows,
                                  std::size_t columns) {
  auto stmt = c.prepare(sql);
  if (!stmt) return err(client_error_to_app_error(stmt.error()));
  std::vector<std::uint32_t> widths = bind_widths(rows, columns);
  std::vector<BindColumn> binds(columns);
  for (std::size_t i = 0; i < columns; ++i) {
    binds[i].width = widths[i];
    binds[i].values.reserve(rows.size());
  }
  for (const auto& row : rows) {
    if (row.size() != columns)
      return err(AppError::internal(std::string(kRowCarries) + std::to_string(row.size()) +
                                    " values where the load names " + std::to_string(columns) + " columns"));
    for (std::size_t i = 0; i < columns; ++i) binds[i].values.push_back(row[i]);
  }
  if (auto ran = (*stmt)->execute_many(binds, static_cast<std::uint32_t>(rows.size())); !ran)
    return err(client_error_to_app_error(ran.error()));
  return {};
}

}  // namespace

Answer<LoadTotals> OracleConnection::load(const TableLoadRequest& request) {
  auto h = open_holder();
  if (!h) co_return err(AppError::connection(std::string(kClosed), false));
  const auto& path = request.table.value;
  if (path.size() != 2)
    co_return err(
        AppError::internal(std::string(kLoadNeedsSchemaTable) + std::to_string(path.size()) + " levels deep"));
  std::string sql = insert_sql(path[0], path[1], request.columns);
  std::size_t columns = request.columns.size();
  LoadRows source(request);

  auto taken = co_await h->lock.lock();
  if (!taken) co_return err(task_failure("load", rt::task_cancelled_text));
  // Shared with every task, so that the lock is free only once the task a
  // caller stopped waiting for has ended too.
  auto guard = std::make_shared<rt::AsyncMutex::Guard>(std::move(*taken));
  auto blocking = [&](auto work) {
    auto job = [h, guard, work = std::move(work)]() mutable { return work(*h); };
    return rt::run_blocking(rt_, std::move(job));
  };

  // What is undone if the load stops part-way; a caller who gives up on the
  // load leaves it to the next task on the connection.
  const bool inside = h->explicit_tx;
  const LeftOver undo = inside ? LeftOver::RollbackToSavepoint : LeftOver::Rollback;
  {
    auto started = co_await blocking([inside, undo](OracleHolder& x) -> Result<void, AppError> {
      x.settle_left_over();
      if (inside)
        if (auto s = run_once(*x.client, kLoadSavepoint); !s) return s;
      x.left_over = undo;
      return {};
    });
    if (!started) co_return err(task_failure("load", started.error().text()));
    if (!*started) co_return err(std::move(started->error()));
  }
  auto roll_back = [&]() { return blocking([](OracleHolder& x) { x.settle_left_over(); }); };

  LoadTotals totals;
  for (;;) {
    auto batch = source.next();
    if (batch.empty()) break;
    if (request.cancel.is_cancelled()) {
      (void)co_await roll_back();
      co_return err(AppError::cancelled());
    }
    std::vector<Row> rows(batch.begin(), batch.end());
    std::uint64_t n = rows.size();
    auto done = co_await blocking(
        [sql, rows = std::move(rows), columns](OracleHolder& x) { return load_batch(*x.client, sql, rows, columns); });
    if (!done) co_return err(task_failure("load", done.error().text()));
    if (!*done) {
      (void)co_await roll_back();
      co_return err(std::move(done->error()));
    }
    totals.rows += n;
    totals.batches += 1;
    if (request.progress) request.progress(totals.rows);
  }
  if (const auto& failed = source.failure()) {
    (void)co_await roll_back();
    co_return err(*failed);
  }
  auto committed = co_await blocking([inside](OracleHolder& x) -> Result<void, AppError> {
    x.left_over = LeftOver::Nothing;
    if (inside) return {};
    if (auto c = x.client->commit(); !c) return err(client_error_to_app_error(c.error()));
    return {};
  });
  if (!committed) co_return err(task_failure("commit", committed.error().text()));
  if (!*committed) co_return err(std::move(committed->error()));
  co_return totals;
}

}  // namespace qv::driver::oracle
