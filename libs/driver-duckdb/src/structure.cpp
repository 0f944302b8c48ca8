// Schema snapshots and diagrams: fixed statements over DuckDB's catalogue
// functions, with parameters.
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "catalog_rows.h"
#include "qv/driver-duckdb/messages.h"

namespace qv::driver::duckdb {

namespace {

constexpr std::string_view kSnapTables =
    "select table_name, table_type from information_schema.tables where table_catalog = ?1 and table_schema = ?2 "
    "order by table_name";
constexpr std::string_view kSnapColumns =
    "select table_name, column_name, data_type, is_nullable, column_default, ordinal_position from "
    "information_schema.columns where table_catalog = ?1 and table_schema = ?2 order by table_name, "
    "ordinal_position";
constexpr std::string_view kSnapIndexes =
    "select table_name, index_name, is_unique, expressions from duckdb_indexes() where database_name = ?1 and "
    "schema_name = ?2 order by table_name, index_name";
constexpr std::string_view kSnapConstraints =
    "select table_name, constraint_type, constraint_name, constraint_column_names, referenced_table, "
    "referenced_column_names from duckdb_constraints() where database_name = ?1 and schema_name = ?2 order by "
    "table_name, constraint_index";

}  // namespace

std::vector<std::string> index_pieces(std::string_view s) {
  while (!s.empty() && s.front() == '[') s.remove_prefix(1);
  while (!s.empty() && s.back() == ']') s.remove_suffix(1);
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = s.find(',', start);
    std::string_view piece = s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(piece.data(), static_cast<std::int32_t>(piece.size())));
    // Unicode white space at both ends.
    std::int32_t b = 0, e = u.length();
    while (b < e && u_isUWhiteSpace(u.char32At(b))) b = u.moveIndex32(b, 1);
    while (e > b && u_isUWhiteSpace(u.char32At(u.moveIndex32(e, -1)))) e = u.moveIndex32(e, -1);
    std::string trimmed;
    u.tempSubStringBetween(b, e).toUTF8String(trimmed);
    if (!trimmed.empty()) out.push_back(std::move(trimmed));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

Result<SchemaSnapshot, AppError> read_schema_snapshot(duckdb_connection con, const std::vector<std::string>& p) {
  if (p.size() != 2) return err(AppError::internal(std::string(kSnapshotSchemaPathDoes)));
  SchemaSnapshot snap;
  snap.schema = p[1];
  auto owner = [&](const std::string& table) -> SnapshotTable* {
    for (auto& t : snap.tables)
      if (t.name == table) return &t;
    return nullptr;
  };
  auto params = texts({p[0], p[1]});
  auto r = each_row(con, kSnapTables, params, [&](RowCursor& c) -> RowResult {
    auto name = c.text_at(0);
    if (!name) return err(name.error());
    auto type = c.text_at(1);
    if (!type) return err(type.error());
    SnapshotTable t;
    t.name = *name;
    t.kind = qv::text::ascii_iequals(*type, "view") ? NodeKind::View : NodeKind::Table;
    snap.tables.push_back(std::move(t));
    return {};
  });
  if (!r) return err(r.error());
  r = each_row(con, kSnapColumns, params, [&](RowCursor& c) -> RowResult {
    auto table = c.text_at(0);
    if (!table) return err(table.error());
    auto position = c.integer_at(5);
    if (!position) return err(position.error());
    auto nullable = c.text_at(3);
    if (!nullable) return err(nullable.error());
    auto name = c.text_at(1);
    if (!name) return err(name.error());
    auto type = c.text_at(2);
    if (!type) return err(type.error());
    auto def = c.optional_text_at(4);
    if (!def) return err(def.error());
    SnapshotColumn col;
    col.name = *name;
    col.type_name = *type;
    col.nullable = qv::text::ascii_iequals(*nullable, "yes");
    col.default_value = *def;
    col.position = (*position < 0 || *position >= 4294967295LL) ? 4294967295u : static_cast<std::uint32_t>(*position);
    if (auto* t = owner(*table)) t->columns.push_back(std::move(col));
    return {};
  });
  if (!r) return err(r.error());
  r = each_row(con, kSnapIndexes, params, [&](RowCursor& c) -> RowResult {
    auto table = c.text_at(0);
    if (!table) return err(table.error());
    auto expressions = c.text_at(3);
    if (!expressions) return err(expressions.error());
    auto name = c.text_at(1);
    if (!name) return err(name.error());
    auto unique = c.boolean_at(2);
    if (!unique) return err(unique.error());
    if (auto* t = owner(*table)) t->indexes.push_back(SnapshotIndex{*name, index_pieces(*expressions), *unique});
    return {};
  });
  if (!r) return err(r.error());
  r = each_row(con, kSnapConstraints, params, [&](RowCursor& c) -> RowResult {
    auto table = c.text_at(0);
    if (!table) return err(table.error());
    auto type = c.text_at(1);
    if (!type) return err(type.error());
    std::string kind;
    if (*type == "PRIMARY KEY") kind = "primaryKey";
    else if (*type == "FOREIGN KEY") kind = "foreignKey";
    else if (*type == "UNIQUE") kind = "unique";
    else if (*type == "CHECK") kind = "check";
    else return {};
    auto columns = c.value_at(3);
    if (!columns) return err(columns.error());
    auto name = c.text_at(2);
    if (!name) return err(name.error());
    if (auto* t = owner(*table)) t->constraints.push_back(SnapshotConstraint{*name, kind, names_of(*columns)});
    return {};
  });
  if (!r) return err(r.error());
  return snap;
}

Result<Diagram, AppError> read_schema_diagram(duckdb_connection con, const std::vector<std::string>& p) {
  if (p.size() != 2) return err(AppError::internal(std::string(kDiagramSchemaPathDoes)));
  auto snap = read_schema_snapshot(con, p);
  if (!snap) return err(std::move(snap.error()));
  Diagram d;
  for (const auto& t : snap->tables) {
    if (t.kind != NodeKind::Table) continue;
    DiagramTable box;
    box.name = t.name;
    box.path = {p[0], p[1], t.name};
    for (const auto& c : t.columns) {
      bool pk = false;
      for (const auto& k : t.constraints)
        if (k.kind == "primaryKey")
          for (const auto& n : k.columns)
            if (n == c.name) pk = true;
      box.columns.push_back(DiagramColumn{c.name, c.type_name, c.nullable, pk});
    }
    box.outside = false;
    d.tables.push_back(std::move(box));
  }
  auto r = each_row(con, kSnapConstraints, texts({p[0], p[1]}), [&](RowCursor& c) -> RowResult {
    auto type = c.text_at(1);
    if (!type) return err(type.error());
    if (*type != "FOREIGN KEY") return {};
    auto table = c.text_at(0);
    if (!table) return err(table.error());
    auto from = c.value_at(3);
    if (!from) return err(from.error());
    auto to = c.optional_text_at(4);
    if (!to) return err(to.error());
    auto to_columns = c.value_at(5);
    if (!to_columns) return err(to_columns.error());
    if (!*to) return {};
    auto name = c.text_at(2);
    if (!name) return err(name.error());
    d.links.push_back(DiagramLink{*name, *table, names_of(*from), **to, names_of(*to_columns)});
    return {};
  });
  if (!r) return err(r.error());
  return d;
}

}  // namespace qv::driver::duckdb
