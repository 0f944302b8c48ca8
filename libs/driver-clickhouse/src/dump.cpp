// Dump plans: each table's create statement, trimmed, and the select that
// reads its rows.
#include "catalog_rows.h"
#include "connection.h"

namespace qv::driver::clickhouse {

std::string trimmed_create(std::string_view text) {
  // Trailing white space, Unicode's included, then the semicolons.
  std::string s(text);
  for (;;) {
    std::size_t n = s.size();
    while (!s.empty() && unicode_space_only(std::string_view(s).substr(s.size() - 1))) s.pop_back();
    for (std::size_t len : {2, 3}) {
      if (s.size() >= len && unicode_space_only(std::string_view(s).substr(s.size() - len)) &&
          static_cast<unsigned char>(s[s.size() - len]) >= 0xC2)
        s.resize(s.size() - len);
    }
    if (s.size() == n) break;
  }
  while (!s.empty() && s.back() == ';') s.pop_back();
  return s;
}

DumpRelation dump_relation(std::string_view database, std::string_view table, std::string create,
                           const std::vector<std::string>& columns) {
  DumpRelation d;
  d.path = ObjectPath{{std::string(database), std::string(table)}};
  d.create_sql = std::move(create);
  d.name = backtick_identifier(table);
  d.qualified = backtick_qualified_name(database, table);
  d.relation = d.qualified;
  std::string select = "select ";
  for (std::size_t k = 0; k < columns.size(); ++k) {
    std::string col = backtick_identifier(columns[k]);
    if (k) select += ", ";
    select += "toString(" + d.name + "." + col + ") as " + col;
    d.columns.push_back(std::move(col));
  }
  select += " from " + d.qualified;
  d.select = std::move(select);
  d.row_form = kBackslashQuotedText;
  return d;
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

}  // namespace qv::driver::clickhouse
