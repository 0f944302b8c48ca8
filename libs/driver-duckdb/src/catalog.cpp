// The object tree, search, schema snapshots, diagrams and dump plans: fixed
// statements over DuckDB's catalogue functions, with parameters; only names
// quoted here are ever written into a statement.
#include "connection.h"
#include "qv/core/ascii_case.h"
#include "qv/driver/sql_names.h"
#include "qv/driver-duckdb/messages.h"

namespace qv::driver::duckdb {

namespace {

// Runs a catalogue statement and calls `row` for each row; the first
// failure, of the library or of a row, ends the walk.
template <class F>
Result<void, AppError> each_row(duckdb_connection con, std::string_view sql, const std::vector<Param>& params, F row) {
  auto rows = query_rows(con, sql, params);
  if (!rows) return err(map_duckdb_error(rows.error()));
  for (;;) {
    auto more = rows->next_row();
    if (!more) return err(map_duckdb_error(more.error()));
    if (!*more) return {};
    if (auto r = row(*rows); !r) return err(map_duckdb_error(r.error()));
  }
}

using RowResult = Result<void, Failure>;

// The last two columns say which database and schema the session uses now:
// only those carry the default badge, since a name written bare goes there.
constexpr std::string_view kSchemas =
    "select database_name, schema_name, internal, database_name = current_database() as in_use, "
    "database_name = current_database() and schema_name = current_schema() as schema_in_use from duckdb_schemas() "
    "order by database_name, schema_name";
constexpr std::string_view kRelations =
    "select table_name, 'table' as sort, estimated_size from duckdb_tables() where database_name = ?1 and "
    "schema_name = ?2 union all select view_name, 'view', null from duckdb_views() where database_name = ?1 and "
    "schema_name = ?2 and not internal order by 1";
constexpr std::string_view kColumns =
    "select column_name, data_type, is_nullable, column_default from information_schema.columns where "
    "table_catalog = ?1 and table_schema = ?2 and table_name = ?3 order by ordinal_position";
constexpr std::string_view kSearch =
    "select database_name, schema_name, table_name, 'table' as sort from duckdb_tables() where lower(table_name) "
    "like ?1 escape '!' union all select database_name, schema_name, view_name, 'view' from duckdb_views() where "
    "not internal and lower(view_name) like ?1 escape '!' order by 3 limit ?2";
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
constexpr std::string_view kDumpTables =
    "select table_name from duckdb_tables() where database_name = ?1 and schema_name = ?2 order by table_name";
constexpr std::string_view kDumpCreate =
    "select sql from duckdb_tables() where database_name = ?1 and schema_name = ?2 and table_name = ?3";
constexpr std::string_view kDumpColumns =
    "select column_name from information_schema.columns where table_catalog = ?1 and table_schema = ?2 and "
    "table_name = ?3 order by ordinal_position";

std::vector<Param> texts(std::initializer_list<std::string> names) {
  std::vector<Param> out;
  for (const auto& n : names) out.emplace_back(n);
  return out;
}

TreeNode relation_node(const std::string& db, const std::string& schema, const std::string& name, bool view) {
  TreeNode n;
  n.path = ObjectPath{{db, schema, name}};
  n.kind = view ? NodeKind::View : NodeKind::Table;
  n.name = name;
  n.qualified = quoted_path({db, schema, name});
  n.has_children = true;
  return n;
}

}  // namespace

Result<std::vector<TreeNode>, AppError> read_children(duckdb_connection con, const ObjectPath& path) {
  const auto& p = path.value;
  std::vector<TreeNode> out;
  if (p.empty()) {
    std::vector<std::pair<std::string, bool>> kept;  // the name, and whether the session uses it
    auto r = each_row(con, kSchemas, {}, [&](RowCursor& c) -> RowResult {
      auto name = c.text_at(0);
      if (!name) return err(name.error());
      for (const auto& k : kept)
        if (k.first == *name) return {};
      auto in_use = c.boolean_at(3);
      if (!in_use) return err(in_use.error());
      kept.emplace_back(*name, *in_use);
      return {};
    });
    if (!r) return err(r.error());
    for (auto& [name, in_use] : kept) {
      TreeNode n;
      n.path = ObjectPath{{name}};
      n.kind = NodeKind::Database;
      n.qualified = quote_identifier(name);
      n.has_children = true;
      if (in_use) n.badges.push_back(NodeBadge::DefaultSchema);
      n.name = std::move(name);
      out.push_back(std::move(n));
    }
    return out;
  }
  if (p.size() == 1) {
    auto r = each_row(con, kSchemas, {}, [&](RowCursor& c) -> RowResult {
      auto db = c.text_at(0);
      if (!db) return err(db.error());
      if (*db != p[0]) return {};
      auto schema = c.text_at(1);
      if (!schema) return err(schema.error());
      auto in_use = c.boolean_at(4);
      if (!in_use) return err(in_use.error());
      TreeNode n;
      n.path = ObjectPath{{p[0], *schema}};
      n.kind = NodeKind::Schema;
      n.name = *schema;
      n.qualified = quoted_path({p[0], *schema});
      n.has_children = true;
      if (*in_use) n.badges.push_back(NodeBadge::DefaultSchema);
      out.push_back(std::move(n));
      return {};
    });
    if (!r) return err(r.error());
    return out;
  }
  if (p.size() == 2) {
    auto r = each_row(con, kRelations, texts({p[0], p[1]}), [&](RowCursor& c) -> RowResult {
      auto name = c.text_at(0);
      if (!name) return err(name.error());
      auto sort = c.text_at(1);
      if (!sort) return err(sort.error());
      auto size = c.optional_integer_at(2);
      if (!size) return err(size.error());
      TreeNode n = relation_node(p[0], p[1], *name, *sort == "view");
      if (*size && **size >= 0) n.approx_rows = static_cast<std::uint64_t>(**size);
      out.push_back(std::move(n));
      return {};
    });
    if (!r) return err(r.error());
    return out;
  }
  if (p.size() == 3) {
    struct Described {
      std::string name;
      std::optional<std::string> key, default_value;
    };
    std::vector<Described> described;
    auto d = each_row(con, "show " + quoted_path(p), {}, [&](RowCursor& c) -> RowResult {
      auto name = c.text_at(0);
      if (!name) return err(name.error());
      auto key = c.optional_text_at(3);
      if (!key) return err(key.error());
      auto def = c.optional_text_at(4);
      if (!def) return err(def.error());
      described.push_back({*name, *key, *def});
      return {};
    });
    if (!d) return err(d.error());
    auto r = each_row(con, kColumns, texts({p[0], p[1], p[2]}), [&](RowCursor& c) -> RowResult {
      auto name = c.text_at(0);
      if (!name) return err(name.error());
      auto type = c.text_at(1);
      if (!type) return err(type.error());
      auto nullable = c.text_at(2);
      if (!nullable) return err(nullable.error());
      auto column_default = c.optional_text_at(3);
      if (!column_default) return err(column_default.error());
      const Described* match = nullptr;
      for (const auto& x : described)
        if (x.name == *name) {
          match = &x;
          break;
        }
      std::optional<std::string> dd = match ? match->default_value : std::nullopt;
      TreeNode n;
      n.path = ObjectPath{{p[0], p[1], p[2], *name}};
      n.kind = NodeKind::Column;
      n.name = *name;
      n.qualified = quote_identifier(*name);
      n.has_children = false;
      if (qv::text::ascii_iequals(*nullable, "no")) n.badges.push_back(NodeBadge::NotNull);
      if (*column_default && !dd) n.badges.push_back(NodeBadge::Generated);
      if (match && match->key == std::optional<std::string>("PRI")) n.badges.push_back(NodeBadge::PrimaryKey);
      n.detail = dd ? *type + " default " + *dd : *type;
      out.push_back(std::move(n));
      return {};
    });
    if (!r) return err(r.error());
    return out;
  }
  return out;
}

Result<std::vector<TreeNode>, AppError> read_search(duckdb_connection con, const std::string& needle,
                                                    std::uint32_t limit) {
  std::vector<Param> params{search_pattern(needle), static_cast<std::int64_t>(limit)};
  std::vector<TreeNode> out;
  auto r = each_row(con, kSearch, params, [&](RowCursor& c) -> RowResult {
    std::string f[4];
    for (std::size_t i = 0; i < 4; ++i) {
      auto t = c.text_at(i);
      if (!t) return err(t.error());
      f[i] = std::move(*t);
    }
    TreeNode n = relation_node(f[0], f[1], f[2], f[3] == "view");
    n.detail = f[0] + "." + f[1];
    out.push_back(std::move(n));
    return {};
  });
  if (!r) return err(r.error());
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

namespace {

Result<DumpRelation, AppError> plan_table(duckdb_connection con, const std::string& db, const std::string& schema,
                                          const std::string& table) {
  auto params = texts({db, schema, table});
  bool found = false;
  std::optional<std::string> sql;
  auto r = each_row(con, kDumpCreate, params, [&](RowCursor& c) -> RowResult {
    if (found) return {};
    found = true;
    auto s = c.optional_text_at(0);
    if (!s) return err(s.error());
    sql = *s;
    return {};
  });
  if (!r) return err(r.error());
  if (!found) return err(AppError::internal(std::string(kThereNoTableName)));
  if (!sql) return err(AppError::internal(std::string(kObjectHasNoCreate)));
  std::vector<std::string> names;
  r = each_row(con, kDumpColumns, params, [&](RowCursor& c) -> RowResult {
    auto n = c.text_at(0);
    if (!n) return err(n.error());
    names.push_back(*n);
    return {};
  });
  if (!r) return err(r.error());
  if (names.empty()) return err(AppError::internal(std::string(kObjectHasNoColumn)));
  DumpRelation rel;
  rel.path = ObjectPath{{db, schema, table}};
  rel.create_sql = trim_create(*sql);
  rel.name = quote_identifier(table);
  rel.qualified = quoted_path({db, schema, table});
  rel.relation = rel.qualified;
  std::string select = "select ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string q = quote_identifier(names[i]);
    if (i) select += ", ";
    select += "cast(" + q + " as varchar) as " + q;
    rel.columns.push_back(std::move(q));
  }
  rel.select = select + " from " + rel.qualified;
  return rel;
}

}  // namespace

Result<DumpPlan, AppError> read_dump_plan(duckdb_connection con, const std::vector<std::string>& p) {
  DumpPlan plan;
  std::vector<std::string> tables;
  if (p.size() == 3) {
    tables.push_back(p[2]);
  } else if (p.size() == 2) {
    auto r = each_row(con, kDumpTables, texts({p[0], p[1]}), [&](RowCursor& c) -> RowResult {
      auto n = c.text_at(0);
      if (!n) return err(n.error());
      tables.push_back(*n);
      return {};
    });
    if (!r) return err(r.error());
  } else {
    return err(AppError::internal(std::string(kDumpNeedsTableSchema)));
  }
  for (const auto& t : tables) {
    auto rel = plan_table(con, p[0], p[1], t);
    if (!rel) return err(std::move(rel.error()));
    plan.relations.push_back(std::move(*rel));
  }
  if (plan.relations.empty()) return err(AppError::internal(std::string(kThereNoTableHere)));
  return plan;
}

}  // namespace qv::driver::duckdb
