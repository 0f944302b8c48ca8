// The dump plan: for each table its create statement as the server describes
// it, its columns, and a select that ends every row with a marker column
// saying how each value is written as a literal.
#include "connection.h"
#include "qv/core/text_util.h"
#include "qv/driver-cassandra/messages.h"

namespace qv::driver::cassandra {

char marker_letter(std::string_view type) {
  for (std::string_view n : {"int", "bigint", "smallint", "tinyint", "varint", "decimal", "counter", "float", "double"})
    if (type == n) return 'i';
  for (std::string_view k : {"boolean", "uuid", "timeuuid", "blob"})
    if (type == k) return 'k';
  return type.find('<') != std::string_view::npos ? 'k' : 'p';
}

std::string trimmed_create(std::string_view s) {
  auto trim_end = [](std::string_view& t) {
    while (!t.empty()) {
      // Step back over one UTF-8 scalar.
      std::size_t start = t.size() - 1;
      while (start > 0 && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) --start;
      std::size_t i = start;
      if (!text::is_white_space(text::next_scalar(t, i))) break;
      t.remove_suffix(t.size() - start);
    }
  };
  while (!s.empty()) {
    std::size_t i = 0;
    if (!text::is_white_space(text::next_scalar(s, i))) break;
    s.remove_prefix(i);
  }
  trim_end(s);
  while (!s.empty() && s.back() == ';') s.remove_suffix(1);
  trim_end(s);
  return std::string(s);
}

DumpRelation dump_relation(std::string_view keyspace, std::string_view table, std::string create,
                           const std::vector<std::string>& names, const std::vector<std::string>& types) {
  std::string marker;
  for (const auto& t : types) marker.push_back(marker_letter(t));
  std::vector<std::string> columns;
  for (const auto& n : names) columns.push_back(quoted_identifier(n));
  std::string qualified = cql_qualified_name(keyspace, table);
  std::string list;
  for (std::size_t i = 0; i < columns.size(); ++i) list += (i ? ", " : "") + columns[i];
  DumpRelation r;
  r.path = ObjectPath{{std::string(keyspace), "tables", std::string(table)}};
  r.relation = qualified;
  r.create_sql = std::move(create);
  r.name = qualified;
  r.columns = std::move(columns);
  r.qualified = qualified;
  r.select = "select " + list + ", blobAsText(textAsBlob(" + cql_literal(marker) + ")) from " + qualified;
  r.row_form = kMarkerColumn;
  return r;
}

Answer<DumpPlan> CassandraConnection::dump_plan(ObjectPath node) {
  auto session = current_session();
  if (!session) co_return err(std::move(session).error());
  const auto& p = node.value;
  auto refused = [&] {
    return AppError::internal(std::string(kDumpTakenKeyspaceTable) + std::to_string(p.size()) + " levels deep");
  };
  if (p.empty() || p.size() > 3 || (p.size() == 3 && p[1] != "tables")) co_return err(refused());
  const std::string& ks = p[0];
  std::vector<std::string> tables;
  if (p.size() == 1 || (p.size() == 2 && p[1] == "tables")) {
    auto rows = co_await run_catalog_query(
        *session, "select table_name from system_schema.tables where keyspace_name = " + cql_literal(ks));
    if (!rows) co_return err(std::move(rows).error());
    for (const auto& r : *rows)
      if (auto n = r.empty() ? std::nullopt : name_of(r[0])) tables.push_back(*n);
  } else {
    tables.push_back(p.back());
  }
  DumpPlan plan;
  for (const auto& table : tables) {
    auto cols = co_await run_catalog_query(*session,
                                           "select column_name, type from system_schema.columns where "
                                           "keyspace_name = " +
                                               cql_literal(ks) + " and table_name = " + cql_literal(table));
    if (!cols) co_return err(std::move(cols).error());
    std::vector<std::string> names, types;
    for (const auto& r : *cols) {
      if (auto n = r.size() > 0 ? name_of(r[0]) : std::nullopt) names.push_back(*n);
      if (auto t = r.size() > 1 ? name_of(r[1]) : std::nullopt) types.push_back(*t);
    }
    if (names.empty() || names.size() != types.size())
      co_return err(AppError::internal(ks + "." + table + " names no column this dump could write"));
    auto described = co_await run_catalog_query(*session, "describe table " + cql_qualified_name(ks, table));
    if (!described) co_return err(std::move(described).error());
    std::optional<std::string> create;
    if (!described->empty() && !described->front().empty()) create = name_of(described->front().back());
    if (!create) co_return err(AppError::internal(std::string(kServerDescribedNoTable) + ks + "." + table));
    plan.relations.push_back(dump_relation(ks, table, trimmed_create(*create), names, types));
  }
  if (plan.relations.empty()) co_return err(AppError::internal(std::string(kNothingToDump)));
  co_return plan;
}

}  // namespace qv::driver::cassandra
