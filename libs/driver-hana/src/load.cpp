// Writing rows into a table: one prepared insert, batch by batch, inside
// one transaction that is committed at the end or rolled back on any
// failure or cancel. A load never starts while the person has a transaction
// open on the connection: its commit or rollback would take their own work
// with it.
#include "connection.h"
#include "messages.h"
#include "qv/driver/load_rows.h"
#include "qv/driver/sql_names.h"
#include "qv/http/client.h"

namespace qv::driver::hana {

namespace asio = boost::asio;

namespace {

std::string insert_statement(const ObjectPath& table, const std::vector<std::string>& columns) {
  std::string list, markers;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) {
      list += ", ";
      markers += ", ";
    }
    list += quote_identifier(columns[i]);
    markers += "?";
  }
  return "insert into " + qualified_name(table.value.at(0), table.value.at(1)) + " (" + list + ") values (" + markers +
         ")";
}

}  // namespace

Answer<LoadTotals> load_rows(std::shared_ptr<HanaShared> shared, const TableLoadRequest& request) {
  if (request.table.value.size() != 2)
    co_return err(AppError::internal(fill(msg::kLoadDepth, {std::to_string(request.table.value.size())})));
  auto& client = *shared->client;
  if (!co_await client.auto_commit()) co_return err(AppError::refused(std::string(msg::kTransactionOpen)));

  std::string statement = insert_statement(request.table, request.columns);
  co_await client.set_auto_commit(false);
  std::optional<wire::Prepared> prepared;
  Result<LoadTotals, AppError> outcome = LoadTotals{};
  auto prepare = co_await client.prepare(statement);
  if (!prepare) {
    outcome = err(hana_error(prepare.error()));
  } else {
    prepared = std::move(*prepare);
    LoadRows batches(request);
    LoadTotals totals;
    for (;;) {
      auto rows = batches.next();
      if (rows.empty()) break;
      if (request.cancel.is_cancelled()) {
        outcome = err(AppError::cancelled());
        break;
      }
      std::vector<wire::TextRow> texts(rows.begin(), rows.end());
      std::size_t count = texts.size();
      auto executed = co_await client.execute_batch(*prepared, std::move(texts));
      if (!executed) {
        const auto& f = executed.error();
        std::string what = f.server ? f.server->text : f.text;
        outcome = err(AppError::internal(
            fill(msg::kBatchRefused, {std::to_string(totals.rows + 1), http::strip_url_credentials(what)})));
        break;
      }
      totals.rows += count;
      totals.batches += 1;
      if (request.progress) request.progress(totals.rows);
    }
    if (outcome && batches.failure()) outcome = err(*batches.failure());
    if (outcome) outcome = totals;
  }
  if (prepared) (void)co_await client.drop(*prepared);
  if (outcome) {
    auto committed = co_await client.commit();
    if (!committed) {
      (void)co_await client.rollback();
      outcome = err(hana_error(committed.error()));
    }
  } else {
    (void)co_await client.rollback();
  }
  co_await client.set_auto_commit(true);
  co_return outcome;
}

Answer<LoadTotals> HanaConnection::load(const TableLoadRequest& request) {
  auto shared = live();
  if (!shared) co_return err(closed_error());
  co_return co_await load_rows(std::move(shared), request);
}

}  // namespace qv::driver::hana
