// The operations of a ClickHouse connection: statements, plans, the tree,
// search, snapshots and dump plans.
#include <boost/asio/this_coro.hpp>

#include "connection.h"
#include "qv/driver/item_stream.h"

#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"

namespace qv::driver::clickhouse {

namespace {
AppError refused(std::string_view phrase) { return refusal(DbKind::Clickhouse, phrase); }
AppError closed_error() { return AppError::connection(std::string(kClosed), false); }
}  // namespace

Capabilities ClickhouseConnection::capabilities() const { return kind_capabilities_of(DbKind::Clickhouse); }

boost::asio::awaitable<void> ClickhouseConnection::close() {
  closed_ = true;
  co_return;
}

Answer<std::unique_ptr<ResultStream>> ClickhouseConnection::execute_query(const StatementRequest& request) {
  if (closed_) co_return err(closed_error());
  if (std::holds_alternative<StatementSource::Node>(request.source.value))
    co_return error_stream(AppError::internal(std::string(kNodeByPath)));
  // The client binds nothing by position, so the text travels exactly as
  // written, question marks included.
  co_return start_statement(client_, request, std::get<StatementSource::Sql>(request.source.value).text,
                            co_await boost::asio::this_coro::executor);
}

Answer<QueryPlan> ClickhouseConnection::explain(std::string sql, bool analyse) {
  if (closed_) co_return err(closed_error());
  if (analyse) co_return err(refused(phrase::kAnalysedQueryPlan));
  auto body = co_await fetch_body(client_, "TSVRaw", std::string(sql::kExplainPrefix) + sql);
  if (!body) co_return err(classify_clickhouse_error(body.error()));
  // A failure after the plan began is written into the body; the plan's
  // own lines are indented JSON and never look like one.
  ExceptionScan scan;
  bool failing = false;
  std::size_t start = 0;
  while (start < body->size()) {
    std::size_t nl = body->find('\n', start);
    std::string_view line(body->data() + start, (nl == std::string::npos ? body->size() : nl) - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = nl == std::string::npos ? body->size() : nl + 1;
    if (failing || line == "__exception__" || line.starts_with("Code: ")) failing = scan.look(line) || failing;
  }
  if (failing)
    co_return err(classify_clickhouse_error(http::Error{http::ErrorKind::ServerException, scan.at_end().value_or("")}));
  co_return plan_of(*body);
}

Answer<std::vector<TreeNode>> ClickhouseConnection::children(ObjectPath node, bool) {
  const auto& p = node.value;
  if (p.empty()) {
    auto rows = co_await fetch_catalog_rows(client_, sql::kDatabases, {}, 2);
    if (!rows) co_return err(std::move(rows).error());
    co_return database_nodes(*rows);
  }
  if (p.size() == 1) {
    auto rows = co_await fetch_catalog_rows(client_, sql::kTables, {{"db", p[0]}}, 3);
    if (!rows) co_return err(std::move(rows).error());
    co_return relation_nodes(p[0], *rows);
  }
  if (p.size() == 2) {
    auto rows = co_await fetch_catalog_rows(client_, sql::kColumns, {{"db", p[0]}, {"tbl", p[1]}}, 5);
    if (!rows) co_return err(std::move(rows).error());
    co_return column_nodes(p[0], p[1], *rows);
  }
  co_return std::vector<TreeNode>{};
}

Answer<std::vector<TreeNode>> ClickhouseConnection::search(std::string needle, std::uint32_t limit) {
  auto rows = co_await fetch_catalog_rows(client_, sql::kSearch,
                                          {{"needle", like_pattern(needle)}, {"cap", std::to_string(limit)}}, 3);
  if (!rows) co_return err(std::move(rows).error());
  co_return search_hits(*rows);
}

Answer<DumpPlan> ClickhouseConnection::dump_plan(ObjectPath node) {
  const auto& p = node.value;
  if (p.size() != 1 && p.size() != 2) co_return err(AppError::internal(std::string(kDumpPath)));
  const std::string& db = p[0];
  std::vector<std::string> tables;
  if (p.size() == 1) {
    auto rows = co_await fetch_catalog_rows(client_, sql::kDumpTables, {{"db", db}}, 1);
    if (!rows) co_return err(std::move(rows).error());
    for (auto& r : *rows)
      if (r[0]) tables.push_back(*r[0]);
  } else {
    tables.push_back(p[1]);
  }
  DumpPlan plan;
  // The database's columns are read once for every table of the dump.
  std::optional<std::vector<CatalogRow>> columns;
  for (const auto& table : tables) {
    auto create = co_await fetch_catalog_rows(client_, sql::kShowCreate, {{"db", db}, {"tbl", table}}, 1);
    if (!create) co_return err(std::move(create).error());
    if (create->empty() || !(*create)[0][0]) co_return err(AppError::internal(std::string(kNoCreate)));
    if (!columns) {
      auto fetched = co_await fetch_catalog_rows(client_, sql::kSnapshotColumns, {{"db", db}}, 5);
      if (!fetched) co_return err(std::move(fetched).error());
      columns = std::move(*fetched);
    }
    std::vector<std::string> names;
    for (auto& r : *columns)
      if (r[0] && *r[0] == table && r[1]) names.push_back(*r[1]);
    if (names.empty()) co_return err(AppError::internal(std::string(kNoColumns)));
    plan.relations.push_back(dump_relation(db, table, trimmed_create(*(*create)[0][0]), names));
  }
  if (plan.relations.empty()) co_return err(AppError::internal(std::string(kNothingToDump)));
  co_return plan;
}

Answer<SchemaSnapshot> ClickhouseConnection::snapshot(ObjectPath schema) {
  if (schema.value.size() != 1) co_return err(AppError::internal(std::string(kSnapshotPath)));
  const std::string& db = schema.value[0];
  auto relations = co_await fetch_catalog_rows(client_, sql::kSnapshotRelations, {{"db", db}}, 2);
  if (!relations) co_return err(std::move(relations).error());
  auto columns = co_await fetch_catalog_rows(client_, sql::kSnapshotColumns, {{"db", db}}, 5);
  if (!columns) co_return err(std::move(columns).error());
  auto indices = co_await fetch_catalog_rows(client_, sql::kSnapshotIndices, {{"db", db}}, 3);
  if (!indices) co_return err(std::move(indices).error());
  co_return snapshot_of(db, *relations, *columns, *indices);
}

}  // namespace qv::driver::clickhouse
