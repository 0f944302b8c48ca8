// The diagram of a schema: its tables, their columns and keys, and the
// foreign keys between them, read through the catalogue functions on the
// blocking pool under the lock.
#include <algorithm>

#include "catalog_calls.h"
#include "catalog_rules.h"
#include "connection.h"
#include "messages.h"

namespace qv::driver::odbc {

namespace {

Result<Diagram, AppError> read_odbc_diagram(SQLHDBC dbc, const std::vector<std::string>& p) {
  if (p.size() != 2) return err(AppError::internal(std::string(msg::kDiagramDrawnSchema)));
  const std::string& cat = p[0];
  const std::string& schema = p[1];
  auto tables = list_tables(dbc, escape_search_pattern(cat), escape_search_pattern(schema), "TABLE", {3});
  if (!tables) return err(std::move(tables.error()));
  std::vector<std::string> names;
  for (auto& r : *tables) names.push_back(std::move(r[0]));
  std::stable_sort(names.begin(), names.end());
  Diagram d;
  for (const auto& t : names) {
    auto keys = primary_key_columns(dbc, cat, schema, t);
    if (!keys) return err(std::move(keys.error()));
    auto cols = table_columns(dbc, cat, schema, t);
    if (!cols) return err(std::move(cols.error()));
    DiagramTable table;
    table.name = schema + "." + t;
    table.path = {cat, schema, t};
    for (auto& r : *cols) {
      DiagramColumn c;
      c.name = r[0];
      c.type_name = r[1];
      c.nullable = !not_null(r[2]);
      c.primary_key = std::find(keys->begin(), keys->end(), r[0]) != keys->end();
      table.columns.push_back(std::move(c));
    }
    d.tables.push_back(table);
    Arg c(cat), s(schema), n(t);
    if (!c.fits() || !s.fits() || !n.fits()) return err(too_long());
    Stmt st;
    if (auto a = alloc(dbc, st); !a) return err(std::move(a.error()));
    if (!succeeded(api().SQLForeignKeysW(st.h, nullptr, 0, nullptr, 0, nullptr, 0, c.ptr(), c.len(), s.ptr(), s.len(),
                                         n.ptr(), n.len())))
      return err(query_error_from_odbc(failure_of(SQL_HANDLE_STMT, st.h, "SQLForeignKeys")));
    auto fks = read_text_columns(st.h, {2, 3, 4, 8, 9, 12});
    if (!fks) return err(std::move(fks.error()));
    std::vector<ForeignKeyRow> rows;
    for (auto& r : *fks) {
      ForeignKeyRow k;
      k.to_table = r[0] + "." + r[1];
      k.pk_column = r[2];
      k.fk_column = r[3];
      k.key_seq = small_integer(r[4]).value_or(0);
      k.fk_name = r[5];
      rows.push_back(std::move(k));
    }
    for (auto& l : links_of(table.name, std::move(rows))) d.links.push_back(std::move(l));
  }
  return d;
}

}  // namespace

Answer<Diagram> OdbcConnection::diagram(ObjectPath schema) {
  return on_pool<Diagram>(
      "diagram", [p = std::move(schema.value)](SQLHDBC dbc, const SourceFacts&) { return read_odbc_diagram(dbc, p); });
}

}  // namespace qv::driver::odbc
