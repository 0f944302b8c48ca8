// Loading rows into a table: batches of parameterised inserts through
// sp_executesql, every value a parameter, all or nothing. Outside a
// transaction the load is a transaction of its own; inside the person's open
// transaction it sets a savepoint instead, rolls back to it on failure and
// leaves the commit to the person, since a nested "begin transaction" would
// make its "rollback" discard the person's earlier work as well.
#include "connection.h"
#include "qv/driver/load_rows.h"
#include "qv/driver-mssql/messages.h"

namespace qv::driver::mssql {

namespace {

constexpr std::size_t kMostRows = 1000;
constexpr std::size_t kMostParameters = 2099;

// A plain batch read to its end; its failure as the client words it.
boost::asio::awaitable<Result<void, AppError>> run_plain_batch(tds::TdsClient& client, std::string_view sql) {
  auto stream = co_await client.send_sql_batch(sql);
  if (!stream) co_return err(AppError::internal(stream.error().display()));
  auto sets = co_await stream->collect_result_sets();
  if (!sets) co_return err(AppError::internal(sets.error().display()));
  co_return Result<void, AppError>{};
}

// How the load's work is kept and undone.
struct Scope {
  bool savepoint = false;
  std::string_view open() const { return savepoint ? sql::kLoadSavepoint : sql::kBegin; }
  std::string_view undo() const { return savepoint ? sql::kLoadRollbackToSavepoint : sql::kLoadRollback; }
};

}  // namespace

std::size_t load_batch_rows(std::uint64_t asked, std::size_t columns) {
  if (asked == 0) return 1;
  std::size_t cap = columns == 0 ? kMostRows : std::max<std::size_t>(1, kMostParameters / columns);
  return static_cast<std::size_t>(std::min<std::uint64_t>({asked, kMostRows, cap}));
}

std::string load_statement(std::string_view target, const std::vector<std::string>& columns, std::size_t rows) {
  std::string out = "insert into " + std::string(target) + " (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) out += ", ";
    out += bracket_quote(columns[i]);
  }
  out += ") values ";
  std::size_t n = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    if (r) out += ", ";
    out += "(";
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c) out += ", ";
      out += "@P" + std::to_string(++n);
    }
    out += ")";
  }
  return out;
}

Answer<LoadTotals> MssqlConnection::load(const TableLoadRequest& request) {
  auto held = co_await lock_client(link_);
  if (!held) co_return err(std::move(held.error()));
  const auto& path = request.table.value;
  if (path.size() != 3 && path.size() != 4)
    co_return err(AppError::internal(std::string(kLoadNeedsTablePath) + std::to_string(path.size()) + " levels deep"));
  const std::string& table = path.size() == 4 ? path[3] : path[2];
  std::string target = bracket_quote(path[0]) + "." + bracket_quote(path[1]) + "." + bracket_quote(table);
  const std::size_t width = request.columns.size();
  // A row of another width would shift every later value into the wrong
  // column; rows held whole are checked before anything is sent.
  if (!request.source)
    for (const auto& row : request.rows)
      if (row.size() != width) co_return err(AppError::internal(row_width_refusal(row.size(), width)));

  tds::TdsClient& client = held->client();
  auto count = co_await run_rows(client, sql::kTrancount);
  if (!count) co_return err(std::move(count.error()));
  auto open = count->empty() ? qv::Result<std::optional<std::int32_t>, tds::TdsError>(std::optional<std::int32_t>{})
                             : tds::row_i32(count->front(), 0);
  Scope scope{open && *open && **open > 0};
  auto begun = co_await run_plain_batch(client, scope.open());
  if (!begun) co_return err(std::move(begun.error()));

  LoadRows rows(request, load_batch_rows(request.batch_rows, width));
  LoadTotals totals;
  for (;;) {
    auto batch = rows.next();
    if (batch.empty()) break;
    if (request.cancel.is_cancelled()) {
      (void)co_await run_plain_batch(client, scope.undo());
      co_return err(AppError::cancelled());
    }
    std::vector<tds::ColumnValue> args;
    args.reserve(batch.size() * width);
    for (const auto& row : batch) {
      if (row.size() != width) {
        (void)co_await run_plain_batch(client, scope.undo());
        co_return err(AppError::internal(row_width_refusal(row.size(), width)));
      }
      for (const auto& cell : row) args.push_back(tds::value_string(cell));
    }
    std::string statement = load_statement(target, request.columns, batch.size());
    auto sent = co_await client.execute(statement, std::move(args));
    std::optional<tds::TdsError> failure;
    if (!sent) {
      failure = sent.error();
    } else {
      auto read = co_await sent->collect_result_sets();
      if (!read) failure = read.error();
    }
    if (failure) {
      (void)co_await run_plain_batch(client, scope.undo());
      co_return err(AppError::internal(std::string(kServerRefusedBatchStarting) + std::to_string(totals.rows + 1) +
                                       ": " + failure->display()));
    }
    totals.rows += batch.size();
    totals.batches += 1;
    if (request.progress) request.progress(totals.rows);
  }
  if (const auto& failed = rows.failure()) {
    (void)co_await run_plain_batch(client, scope.undo());
    co_return err(*failed);
  }
  // Inside the person's transaction the commit stays theirs.
  if (!scope.savepoint) {
    auto committed = co_await run_plain_batch(client, sql::kLoadCommit);
    if (!committed) co_return err(std::move(committed.error()));
  }
  co_return totals;
}

}  // namespace qv::driver::mssql
