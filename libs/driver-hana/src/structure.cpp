// The structure of one schema: the snapshot a schema comparison reads
// (tables, columns, primary keys), the diagram of its tables and foreign
// keys, and what the server records as depending on a table or view. Names
// enter each statement only as literals.
#include <charconv>

#include "connection.h"
#include "messages.h"

namespace qv::driver::hana {

namespace {

constexpr std::string_view kSnapshot =
    "select c.TABLE_NAME, c.COLUMN_NAME, c.DATA_TYPE_NAME, c.LENGTH, c.SCALE, c.IS_NULLABLE, c.DEFAULT_VALUE, "
    "c.POSITION, case when k.COLUMN_NAME is null then '' else k.CONSTRAINT_NAME end from SYS.TABLE_COLUMNS c left "
    "join SYS.CONSTRAINTS k on k.SCHEMA_NAME = c.SCHEMA_NAME and k.TABLE_NAME = c.TABLE_NAME and k.COLUMN_NAME = "
    "c.COLUMN_NAME and k.IS_PRIMARY_KEY = 'TRUE' where c.SCHEMA_NAME = {} order by c.TABLE_NAME, c.POSITION";
constexpr std::string_view kDiagramColumns =
    "select c.TABLE_NAME, c.COLUMN_NAME, c.DATA_TYPE_NAME, c.IS_NULLABLE, case when k.COLUMN_NAME is null then "
    "'FALSE' else 'TRUE' end from SYS.TABLE_COLUMNS c left join SYS.CONSTRAINTS k on k.SCHEMA_NAME = c.SCHEMA_NAME "
    "and k.TABLE_NAME = c.TABLE_NAME and k.COLUMN_NAME = c.COLUMN_NAME and k.IS_PRIMARY_KEY = 'TRUE' where "
    "c.SCHEMA_NAME = {} order by c.TABLE_NAME, c.POSITION";
constexpr std::string_view kDiagramLinks =
    "select CONSTRAINT_NAME, TABLE_NAME, COLUMN_NAME, REFERENCED_SCHEMA_NAME, REFERENCED_TABLE_NAME, "
    "REFERENCED_COLUMN_NAME from SYS.REFERENTIAL_CONSTRAINTS where SCHEMA_NAME = {} order by TABLE_NAME, "
    "CONSTRAINT_NAME, POSITION";

std::optional<std::string> at(const CellRow& row, std::size_t i) { return i < row.size() ? row[i] : std::nullopt; }

std::uint32_t position_of(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string_view s = *text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '-' || s.front() == '+') return 0;
  std::uint32_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() ? v : 0;
}

}  // namespace

Answer<SchemaSnapshot> HanaConnection::snapshot(ObjectPath schema) {
  auto shared = live();
  if (!shared) co_return err(closed_error());
  if (schema.value.size() != 1) co_return err(AppError::internal(std::string(msg::kSnapshotNeedsSchema)));
  const std::string& name = schema.value[0];
  auto rows = co_await query_rows(shared, fill(kSnapshot, {literal(name)}));
  if (!rows) co_return err(std::move(rows).error());
  SchemaSnapshot out;
  out.schema = name;
  struct PendingKey {
    std::string name;
    std::vector<std::string> columns;
  };
  std::vector<PendingKey> keys;
  for (const auto& row : *rows) {
    auto table = at(row, 0);
    if (!table) continue;
    if (out.tables.empty() || out.tables.back().name != *table) {
      out.tables.push_back(SnapshotTable{*table, NodeKind::Table, {}, {}, {}});
      keys.emplace_back();
    }
    std::string column = at(row, 1).value_or("");
    if (auto key = at(row, 8); key && !key->empty()) {
      keys.back().name = *key;
      keys.back().columns.push_back(column);
    }
    out.tables.back().columns.push_back(SnapshotColumn{column, column_type_text(at(row, 2), at(row, 3), at(row, 4)),
                                                       at(row, 5) != std::optional<std::string>("FALSE"), at(row, 6),
                                                       position_of(at(row, 7))});
  }
  for (std::size_t i = 0; i < out.tables.size(); ++i)
    if (!keys[i].columns.empty())
      out.tables[i].constraints.push_back(SnapshotConstraint{keys[i].name, "primaryKey", keys[i].columns});
  co_return out;
}

Answer<Diagram> HanaConnection::diagram(ObjectPath schema) {
  auto shared = live();
  if (!shared) co_return err(closed_error());
  if (schema.value.size() != 1) co_return err(AppError::internal(std::string(msg::kDiagramNeedsSchema)));
  const std::string& name = schema.value[0];
  auto columns = co_await query_rows(shared, fill(kDiagramColumns, {literal(name)}));
  if (!columns) co_return err(std::move(columns).error());
  auto links = co_await query_rows(shared, fill(kDiagramLinks, {literal(name)}));
  if (!links) co_return err(std::move(links).error());
  Diagram out;
  for (const auto& row : *columns) {
    auto table = at(row, 0);
    if (!table) continue;
    std::string qualified = name + "." + *table;
    if (out.tables.empty() || out.tables.back().name != qualified)
      out.tables.push_back(DiagramTable{qualified, {name, *table}, {}, false});
    out.tables.back().columns.push_back(DiagramColumn{at(row, 1).value_or(""), at(row, 2).value_or(""),
                                                      at(row, 3) != std::optional<std::string>("FALSE"),
                                                      at(row, 4) == std::optional<std::string>("TRUE")});
  }
  for (const auto& row : *links) {
    auto constraint = at(row, 0);
    if (!constraint) continue;
    std::string from = name + "." + at(row, 1).value_or("");
    if (out.links.empty() || out.links.back().name != *constraint || out.links.back().from != from)
      out.links.push_back(
          DiagramLink{*constraint, from, {}, at(row, 3).value_or(name) + "." + at(row, 4).value_or(""), {}});
    out.links.back().from_columns.push_back(at(row, 2).value_or(""));
    out.links.back().to_columns.push_back(at(row, 5).value_or(""));
  }
  co_return out;
}

// ---- usages: the objects of SYS.OBJECT_DEPENDENCIES and the foreign keys of
// SYS.REFERENTIAL_CONSTRAINTS that reference a table or view

namespace {

constexpr std::string_view kUsages =
    "select KIND, SCH, NM, TBL, COL from (\n"
    "            select d.DEPENDENT_OBJECT_TYPE as KIND, d.DEPENDENT_SCHEMA_NAME as SCH,\n"
    "                   d.DEPENDENT_OBJECT_NAME as NM, cast(null as nvarchar(256)) as TBL,\n"
    "                   cast(null as nvarchar(256)) as COL\n"
    "              from SYS.OBJECT_DEPENDENCIES d\n"
    "             where d.BASE_SCHEMA_NAME = {} and d.BASE_OBJECT_NAME = {}\n"
    "               and d.DEPENDENT_OBJECT_TYPE not in ('TABLE', 'TRIGGER', 'INDEX')\n"
    "               and not (d.DEPENDENT_SCHEMA_NAME = d.BASE_SCHEMA_NAME\n"
    "                        and d.DEPENDENT_OBJECT_NAME = d.BASE_OBJECT_NAME)\n"
    "            union all\n"
    "            select 'CONSTRAINT', r.SCHEMA_NAME, r.CONSTRAINT_NAME, r.TABLE_NAME,\n"
    "                   r.REFERENCED_COLUMN_NAME\n"
    "              from SYS.REFERENTIAL_CONSTRAINTS r\n"
    "             where r.REFERENCED_SCHEMA_NAME = {} and r.REFERENCED_TABLE_NAME = {}\n"
    "        ) found\n"
    "        {}\n"
    "        order by KIND, SCH, NM, COL";

}  // namespace

std::string usages_statement(std::string_view schema, std::string_view relation,
                             const std::optional<std::string>& column) {
  std::string narrowing = column ? "where found.COL = " + literal(*column) + " or found.COL is null" : std::string();
  return fill(kUsages, {literal(schema), literal(relation), literal(schema), literal(relation), narrowing});
}

Answer<std::vector<Usage>> HanaConnection::usages(ObjectPath object, std::optional<std::string> column) {
  auto shared = live();
  if (!shared) co_return err(closed_error());
  if (object.value.size() != 2) co_return err(AppError::internal(std::string(msg::kUsagesNeedRelation)));
  auto rows = co_await query_rows(shared, usages_statement(object.value[0], object.value[1], column));
  if (!rows) co_return err(std::move(rows).error());
  std::vector<Usage> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    Usage u;
    std::string kind = at(row, 0).value_or("");
    u.kind = kind == "CONSTRAINT"  ? NodeKind::Constraint
             : kind == "VIEW"      ? NodeKind::View
             : kind == "PROCEDURE" ? NodeKind::Procedure
                                   : NodeKind::Function;
    u.name = at(row, 2).value_or("");
    std::string schema = at(row, 1).value_or("");
    if (u.kind == NodeKind::Constraint) {
      u.path = ObjectPath{{schema, at(row, 3).value_or("")}};
      u.column = at(row, 4);
    } else {
      u.path = ObjectPath{{schema, u.name}};
    }
    out.push_back(std::move(u));
  }
  co_return out;
}

}  // namespace qv::driver::hana
