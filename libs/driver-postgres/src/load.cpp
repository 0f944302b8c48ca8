// Loads: rows copied into a table in one transaction that can be undone.
#include <deque>
#include <optional>
#include <span>
#include <utility>

#include "clocks_in_utc.h"
#include "connection.h"
#include "qv/driver-postgres/catalog.h"
#include "qv/driver-postgres/messages.h"
#include "qv/driver/refusal.h"
#include "qv/driver/chunks.h"
#include "qv/driver/load_rows.h"
#include "qv/driver/sql_names.h"
#include "qv/driver/zoned_texts.h"

namespace qv::driver::postgres {

namespace {

// The row (within the batch) and column of the first value holding a zero
// byte, which no PostgreSQL text can hold.
std::optional<std::pair<std::size_t, std::size_t>> first_zero_byte(std::span<const Row> rows, std::size_t columns) {
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t k = 0; k < columns && k < rows[r].size(); ++k)
      if (rows[r][k] && rows[r][k]->find('\0') != std::string::npos) return std::pair{r, k};
  return std::nullopt;
}

}  // namespace

Answer<LoadTotals> PostgresConnection::load(const TableLoadRequest& request) {
  if (flavour_ == PostgresFlavour::greptimedb || flavour_ == PostgresFlavour::cratedb)
    co_return err(refuse(phrase::kLoadThatCanBeUndone));
  if (auto e = co_await ready()) co_return err(*e);
  if (request.table.value.size() != 4)
    co_return err(AppError::internal(std::string(kLoadNeedsTablePath) + std::to_string(request.table.value.size()) +
                                     " levels deep"));
  PGconn* c = conn_.get();
  std::string table = qualified_name(request.table.value[1], request.table.value[3]);
  std::string cols;
  for (const auto& n : request.columns) cols += (cols.empty() ? "" : ", ") + quote_identifier(n);
  auto display = [](const AppError& e) {
    if (auto* q = std::get_if<AppError::Query>(&e.value)) return q->message;
    if (auto* k = std::get_if<AppError::Connection>(&e.value)) return k->message;
    return std::string("internal error");
  };
  if (auto b = co_await pq::exec(c, "begin", {}, true); !b.ok()) co_return err(AppError::internal(display(b.error())));
  LoadTotals totals;
  LoadRows source(request);
  const std::size_t batch = source.batch_rows();
  std::size_t ncols = request.columns.size();
  auto statement = [&](std::size_t rows) {
    std::string values;
    std::size_t n = 0;
    for (std::size_t r = 0; r < rows; ++r) {
      values += values.empty() ? "(" : ", (";
      for (std::size_t k = 0; k < ncols; ++k) values += (k ? ", $" : "$") + std::to_string(++n);
      values += ")";
    }
    return "insert into " + table + " (" + cols + ") values " + values;
  };
  // Every full batch has the same text: it is prepared once, at the first,
  // and each batch sends only its values; the last, shorter batch goes with
  // its own text. Up to kInFlight batches travel at once in the protocol's
  // pipeline, so that the server inserts one while the next is read from
  // the file and sent; each is answered, and counted, in the order sent.
  constexpr std::size_t kInFlight = 3;
  struct Sent {
    std::uint64_t first;  // the rows in before this batch
    std::size_t rows;
  };
  std::deque<Sent> flight;
  // The refusal to answer: the first refused batch's, by its first row.
  std::optional<std::pair<std::uint64_t, AppError>> refused;
  auto refuse_at = [&](std::uint64_t first, const AppError& e) {
    if (!refused || first < refused->first) refused.emplace(first, e);
  };
  bool prepared = false, cancelled = false, lost = false;
  std::uint64_t sent_rows = 0;
  std::vector<const char*> values;
  std::vector<int> lengths;
  // Texts bound for a timestamp without a zone that are not plainly a wall
  // clock are read by the server first, in UTC, between batches: a batch
  // holding any waits until those before it are answered. Materialize takes
  // no read inside a transaction that writes, and Redshift no savepoint:
  // there the texts go as they are.
  const bool reads_clocks = flavour_ != PostgresFlavour::materialize && flavour_ != PostgresFlavour::redshift;
  std::vector<ZonedText> zoned;
  auto fetch = [&] {
    auto next = source.next();
    zoned = reads_clocks ? texts_to_read(next, request.clocks_in_utc) : std::vector<ZonedText>{};
    return next;
  };
  std::optional<AppError> unplaced;
  if (!pq::enter_pipeline(c)) {
    AppError e = pq::classify_conn(c);
    (void)co_await pq::exec(c, "rollback", {}, true);
    co_return err(AppError::internal(display(e)));
  }
  auto rows = fetch();
  for (;;) {
    while (!refused && !cancelled && !unplaced && !rows.empty() && flight.size() < kInFlight &&
           (zoned.empty() || flight.empty())) {
      if (request.cancel.is_cancelled()) {
        cancelled = true;
        break;
      }
      // libpq would refuse the batch without a word the person could use,
      // before the server sees it: the row is named here instead.
      if (auto zero = first_zero_byte(rows, ncols)) {
        unplaced = AppError::refused(load_zero_byte(sent_rows + zero->first + 1, request.columns[zero->second]));
        break;
      }
      ZonedBatch clocks;
      if (!zoned.empty()) {
        // Every answer is in: the reading runs outside the pipeline, and
        // its statements replace the unnamed one the batches ran.
        if (!pq::leave_pipeline(c)) {
          lost = true;
          break;
        }
        auto read = co_await read_clocks_in_utc(c, zoned);
        prepared = false;
        if (!read) {
          refuse_at(sent_rows, read.error());
          lost = PQstatus(c) == CONNECTION_BAD;
          if (!lost && !pq::enter_pipeline(c)) lost = true;
          break;
        }
        if (!pq::enter_pipeline(c)) {
          lost = true;
          break;
        }
        clocks = ZonedBatch(std::move(zoned), std::move(*read));
        zoned.clear();
        if (auto no = clocks.refusal(request, sent_rows)) {
          unplaced = std::move(*no);
          break;
        }
      }
      values.clear();
      lengths.clear();
      for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t k = 0; k < ncols; ++k) {
          const Row& row = rows[r];
          const bool has = k < row.size() && row[k];
          const std::string* text = has ? clocks.replacement(r, k) : nullptr;
          if (has && !text) text = &*row[k];
          values.push_back(text ? text->c_str() : nullptr);
          lengths.push_back(text ? static_cast<int>(text->size()) : 0);
        }
      Result<void, AppError> queued{};
      if (rows.size() == batch) {
        if (!prepared) {
          queued = pq::queue_prepare(c, statement(batch), static_cast<int>(values.size()));
          prepared = queued.ok();
        }
        if (queued.ok()) queued = pq::queue_prepared(c, values, lengths);
      } else {
        queued = pq::queue_statement(c, statement(rows.size()), values, lengths);
      }
      if (queued.ok()) queued = pq::queue_sync(c);
      if (!queued.ok()) {
        refuse_at(sent_rows, queued.error());
        break;
      }
      flight.push_back(Sent{sent_rows, rows.size()});
      sent_rows += rows.size();
      rows = fetch();
    }
    if (flight.empty()) break;
    if (auto f = co_await pq::flush(c); !f.ok()) {
      refuse_at(flight.front().first, f.error());
      lost = true;
      break;
    }
    const Sent done = flight.front();
    flight.pop_front();
    if (auto failed = co_await pq::read_through_sync(c)) {
      refuse_at(done.first, *failed);
      if (PQstatus(c) == CONNECTION_BAD) {
        lost = true;
        break;
      }
      continue;
    }
    if (refused || cancelled) continue;
    totals.rows += done.rows;
    totals.batches += 1;
    if (request.progress) request.progress(totals.rows);
    // A cancel counts until the last batch is in, as it does between
    // batches sent one at a time: the batches already sent are undone.
    if ((!flight.empty() || !rows.empty()) && request.cancel.is_cancelled()) cancelled = true;
  }
  if (!lost && !pq::leave_pipeline(c)) lost = true;
  if (cancelled || refused || unplaced || source.failure() || lost) {
    if (!lost) (void)co_await pq::exec(c, "rollback", {}, true);
    if (unplaced && !refused) co_return err(*unplaced);
    if (refused)
      co_return err(AppError::internal(std::string(kServerRefusedBatchStarting) + std::to_string(refused->first + 1) +
                                       ": " + display(refused->second)));
    if (cancelled) co_return err(AppError::cancelled());
    if (const auto& failed = source.failure()) co_return err(*failed);
    co_return err(AppError::internal(display(pq::classify_conn(c))));
  }
  if (auto cm = co_await pq::exec(c, "commit", {}, true); !cm.ok())
    co_return err(AppError::internal(display(cm.error())));
  co_return totals;
}

}  // namespace qv::driver::postgres
