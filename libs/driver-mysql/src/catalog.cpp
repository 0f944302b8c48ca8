// The object tree: its statements and the nodes made of their rows (schemas
// at the root, then folders, objects, and each table's columns and indexes),
// the column outline of a schema and the search, each one statement read
// whole under the connection's lock.
#include <charconv>

#include "connection.h"
#include "messages.h"
#include "qv/driver-mysql/mysql.h"
#include "qv/driver/refusal.h"

namespace qv::driver::mysql {

namespace {

ObjectPath child(const ObjectPath& p, std::string_view segment) {
  ObjectPath out = p;
  out.value.emplace_back(segment);
  return out;
}

std::optional<std::string> cell(const CatalogRow& row, std::size_t i) { return i < row.size() ? row[i] : std::nullopt; }
std::string cell_or_empty(const CatalogRow& row, std::size_t i) { return cell(row, i).value_or(""); }
bool cell_is(const CatalogRow& row, std::size_t i, std::string_view v) {
  auto c = cell(row, i);
  return c && *c == v;
}
std::optional<std::string> non_empty(std::optional<std::string> v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}
std::optional<std::uint64_t> decimal(const std::optional<std::string>& v) {
  if (!v || v->empty()) return std::nullopt;
  std::uint64_t out = 0;
  auto r = std::from_chars(v->data(), v->data() + v->size(), out);
  if (r.ec != std::errc() || r.ptr != v->data() + v->size()) return std::nullopt;
  return out;
}

TreeNode folder(const ObjectPath& parent, NodeKind kind, std::string_view wire) {
  TreeNode n;
  n.path = child(parent, wire);
  n.kind = kind;
  n.has_children = true;
  return n;
}

constexpr std::string_view kColumnsSelect =
    "select table_name, column_name, column_type, is_nullable, column_key, extra, column_comment, "
    "generation_expression from information_schema.columns where table_schema = ";
constexpr std::string_view kRelationList = "table_name, table_type, table_rows, table_comment, engine";

}  // namespace

std::string schemas_statement() {
  return "select schema_name, default_character_set_name, schema_name = database() from information_schema.schemata "
         "order by schema_name";
}

std::string relations_statement(std::string_view schema) {
  return "select " + std::string(kRelationList) +
         " from information_schema.tables where table_schema = " + text_literal(schema) + " order by table_name";
}

std::string routines_statement(std::string_view schema) {
  return "select routine_name, routine_type, dtd_identifier, routine_comment from information_schema.routines where "
         "routine_schema = " +
         text_literal(schema) + " order by routine_name";
}

std::optional<std::string> sequences_statement(Flavour f, std::string_view schema) {
  const std::string gap(14, ' ');
  switch (f) {
    case Flavour::TiDb:
      return "select sequence_name, increment, min_value, max_value, cycle" + gap +
             "from information_schema.sequences where sequence_schema = " + text_literal(schema) + gap +
             "order by sequence_name";
    case Flavour::MariaDb:
      return "select table_name, null, null, null, null" + gap + "from information_schema.tables" + gap +
             "where table_schema = " + text_literal(schema) + " and table_type = 'SEQUENCE'" + gap +
             "order by table_name";
    case Flavour::OceanBase:
      return "select sequence_name, increment_by, min_value, max_value, case cycle_flag when 'Y' then 1 else 0 end "
             "from oceanbase.DBA_SEQUENCES where sequence_owner = " +
             text_literal(schema) + " order by sequence_name";
    default: return std::nullopt;
  }
}

std::string columns_statement(std::string_view schema, std::optional<std::string_view> table) {
  std::string out = std::string(kColumnsSelect) + text_literal(schema);
  if (table) out += " and table_name = " + text_literal(*table);
  return out + " order by table_name, ordinal_position";
}

std::string indexes_statement(std::string_view schema, std::string_view table) {
  return "select index_name, min(non_unique) as non_unique, group_concat(column_name order by seq_in_index "
         "separator ', ') as columns from information_schema.statistics where table_schema = " +
         text_literal(schema) + " and table_name = " + text_literal(table) + " group by index_name order by index_name";
}

std::string search_statement(std::string_view needle, std::uint32_t limit) {
  std::string excluded = text_literal("information_schema") + ", " + text_literal("performance_schema") + ", " +
                         text_literal("mysql") + ", " + text_literal("sys");
  return "select " + std::string(kRelationList) +
         ", table_schema from information_schema.tables where table_schema not in (" + excluded +
         ") and lower(table_name) like lower(" + text_literal(contains_pattern(needle)) +
         ") order by table_schema, table_name limit " + std::to_string(limit);
}

static bool has_sequences(Flavour f) { return f == Flavour::MariaDb || f == Flavour::TiDb || f == Flavour::OceanBase; }

Result<TreeLevel, AppError> tree_level(Flavour f, const ObjectPath& path) {
  const auto& s = path.value;
  switch (s.size()) {
    case 0: return TreeLevel{LevelKind::Schemas, schemas_statement()};
    case 1: return TreeLevel{LevelKind::Folders, std::nullopt};
    case 2:
      if (s[1] == "views") return TreeLevel{LevelKind::Views, relations_statement(s[0])};
      if (s[1] == "routines") return TreeLevel{LevelKind::Routines, routines_statement(s[0])};
      if (s[1] == "sequences" && has_sequences(f)) return TreeLevel{LevelKind::Sequences, sequences_statement(f, s[0])};
      return TreeLevel{LevelKind::Tables, relations_statement(s[0])};
    case 3:
      if (s[1] == "tables") return TreeLevel{LevelKind::TableFolders, std::nullopt};
      return TreeLevel{LevelKind::Empty, std::nullopt};
    case 4:
      if (s[3] == "columns") return TreeLevel{LevelKind::Columns, columns_statement(s[0], s[2])};
      if (s[3] == "indexes") return TreeLevel{LevelKind::Indexes, indexes_statement(s[0], s[2])};
      break;
    default: break;
  }
  return err(AppError::internal(std::string(msg::kNoTreeLevelAt) + std::to_string(s.size())));
}

std::optional<TreeNode> relation_node(const ObjectPath& schema_path, std::string_view schema, const CatalogRow& row,
                                      bool want_views, bool search_hit) {
  if (row.size() < 2 || !row[1]) return std::nullopt;
  // A table with system versioning is listed apart from the base tables,
  // and is a table of rows like them.
  bool table = *row[1] == "BASE TABLE" || *row[1] == "SYSTEM VERSIONED";
  bool view = *row[1] == "VIEW" || *row[1] == "SYSTEM VIEW";
  if (!table && !view) return std::nullopt;
  if (!search_hit && view != want_views) return std::nullopt;
  TreeNode n;
  std::string name = cell_or_empty(row, 0);
  n.path = child(child(schema_path, view ? "views" : "tables"), name);
  n.kind = view ? NodeKind::View : NodeKind::Table;
  n.name = name;
  n.qualified = backtick_path(schema, name);
  n.has_children = table;
  n.detail = search_hit ? std::optional<std::string>(std::string(schema)) : cell(row, 4);
  if (table) n.approx_rows = decimal(cell(row, 2));
  n.comment = non_empty(cell(row, 3));
  return n;
}

TreeNode column_node(const ObjectPath& parent, const CatalogRow& row) {
  TreeNode n;
  std::string name = cell_or_empty(row, 1);
  n.path = child(parent, name);
  n.kind = NodeKind::Column;
  n.name = name;
  n.qualified = backtick_path(cell_or_empty(row, 0), name);
  n.has_children = false;
  n.detail = cell(row, 2);
  if (cell_is(row, 4, "PRI")) n.badges.push_back(NodeBadge::PrimaryKey);
  if (cell_is(row, 4, "UNI")) n.badges.push_back(NodeBadge::Unique);
  if (cell_is(row, 3, "NO")) n.badges.push_back(NodeBadge::NotNull);
  if (cell_or_empty(row, 5).find("auto_increment") != std::string::npos) n.badges.push_back(NodeBadge::Identity);
  if (!cell_or_empty(row, 7).empty()) n.badges.push_back(NodeBadge::Generated);
  n.comment = non_empty(cell(row, 6));
  return n;
}

std::string sequence_detail(Flavour f, const CatalogRow& row) {
  std::string out = "by " + cell_or_empty(row, 1);
  if (!cell_is(row, 2, "1")) out += ", min " + cell_or_empty(row, 2);
  std::string_view max_default = f == Flavour::TiDb ? "9223372036854775806" : "9223372036854775807";
  if (!cell_is(row, 3, max_default)) out += ", max " + cell_or_empty(row, 3);
  if (cell_is(row, 4, "1")) out += ", cycles";
  return out;
}

namespace {

// A routine, sequence or index of `schema`, named by the row's first cell,
// under the folder at `path`.
TreeNode schema_member(const ObjectPath& path, const std::string& schema, NodeKind kind, const CatalogRow& row) {
  TreeNode n;
  n.name = cell_or_empty(row, 0);
  n.path = child(path, n.name);
  n.kind = kind;
  n.qualified = backtick_path(schema, n.name);
  return n;
}

}  // namespace

std::vector<TreeNode> tree_nodes(Flavour f, const ObjectPath& path, LevelKind kind, const CatalogRows& rows) {
  std::vector<TreeNode> out;
  const auto& s = path.value;
  switch (kind) {
    case LevelKind::Schemas:
      for (const auto& row : rows.rows) {
        TreeNode n;
        std::string name = cell_or_empty(row, 0);
        n.path = child(path, name);
        n.kind = NodeKind::Schema;
        n.name = name;
        n.qualified = backtick_name(name);
        n.has_children = true;
        n.detail = cell(row, 1);
        if (cell_is(row, 2, "1")) n.badges.push_back(NodeBadge::DefaultSchema);
        out.push_back(std::move(n));
      }
      break;
    case LevelKind::Folders:
      out.push_back(folder(path, NodeKind::Tables, "tables"));
      out.push_back(folder(path, NodeKind::Views, "views"));
      out.push_back(folder(path, NodeKind::Routines, "routines"));
      if (has_sequences(f)) out.push_back(folder(path, NodeKind::Sequences, "sequences"));
      break;
    case LevelKind::Tables:
    case LevelKind::Views: {
      ObjectPath schema_path{{s[0]}};
      for (const auto& row : rows.rows) {
        auto n = relation_node(schema_path, s[0], row, kind == LevelKind::Views, false);
        if (!n) continue;
        // Filed under the folder that was opened (a MySQL "sequences" folder
        // lists tables).
        n->path = child(path, n->name);
        out.push_back(std::move(*n));
      }
      break;
    }
    case LevelKind::Routines:
      for (const auto& row : rows.rows) {
        TreeNode n =
            schema_member(path, s[0], cell_is(row, 1, "FUNCTION") ? NodeKind::Function : NodeKind::Procedure, row);
        n.detail = cell(row, 2);
        n.comment = non_empty(cell(row, 3));
        out.push_back(std::move(n));
      }
      break;
    case LevelKind::Sequences:
      for (const auto& row : rows.rows) {
        TreeNode n = schema_member(path, s[0], NodeKind::Sequence, row);
        if (f != Flavour::MariaDb) n.detail = sequence_detail(f, row);
        out.push_back(std::move(n));
      }
      break;
    case LevelKind::TableFolders:
      out.push_back(folder(path, NodeKind::Columns, "columns"));
      out.push_back(folder(path, NodeKind::Indexes, "indexes"));
      break;
    case LevelKind::Empty: break;
    case LevelKind::Columns:
      for (const auto& row : rows.rows) out.push_back(column_node(path, row));
      break;
    case LevelKind::Indexes:
      for (const auto& row : rows.rows) {
        TreeNode n = schema_member(path, s[0], NodeKind::Index, row);
        n.detail = cell(row, 2);
        if (n.name == "PRIMARY") n.badges.push_back(NodeBadge::PrimaryKey);
        else if (cell_is(row, 1, "0")) n.badges.push_back(NodeBadge::Unique);
        out.push_back(std::move(n));
      }
      break;
  }
  return out;
}

std::vector<OutlineLevel> outline_levels(const ObjectPath& schema, const CatalogRows& rows) {
  std::vector<OutlineLevel> out;
  for (const auto& row : rows.rows) {
    ObjectPath level = child(child(child(schema, "tables"), cell_or_empty(row, 0)), "columns");
    if (out.empty() || out.back().path != level) out.push_back(OutlineLevel{level, {}});
    out.back().nodes.push_back(column_node(level, row));
  }
  return out;
}

std::vector<TreeNode> search_nodes(const CatalogRows& rows) {
  std::vector<TreeNode> out;
  for (const auto& row : rows.rows) {
    std::string schema = cell_or_empty(row, 5);
    auto n = relation_node(ObjectPath{{schema}}, schema, row, false, true);
    if (n) out.push_back(std::move(*n));
  }
  return out;
}

namespace {
client::Io<CatalogRows> rows_of(client::Connection& c, std::string_view sql) {
  auto got = co_await c.query_all(sql);
  if (!got) co_return err(std::move(got).error());
  co_return CatalogRows{std::move(got->rows)};
}
}  // namespace

Answer<std::vector<TreeNode>> MysqlConnection::children(ObjectPath node, bool) {
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  auto level = tree_level(flavour_, node);
  if (!level) co_return err(std::move(level).error());
  CatalogRows rows;
  if (level->statement) {
    auto got = co_await rows_of(held->c(), *level->statement);
    if (!got) co_return err(app_error(got.error()));
    rows = std::move(*got);
  }
  co_return tree_nodes(flavour_, node, level->kind, rows);
}

Answer<std::vector<OutlineRelation>> MysqlConnection::outline(ObjectPath schema) {
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  if (schema.value.size() != 1) co_return err(AppError::internal(std::string(msg::kBatchAskedSchema)));
  auto got = co_await rows_of(held->c(), columns_statement(schema.value[0], std::nullopt));
  if (!got) co_return err(app_error(got.error()));
  co_return outline_levels(schema, *got);
}

Answer<std::vector<TreeNode>> MysqlConnection::search(std::string needle, std::uint32_t limit) {
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  auto got = co_await rows_of(held->c(), search_statement(needle, limit));
  if (!got) co_return err(app_error(got.error()));
  co_return search_nodes(*got);
}

}  // namespace qv::driver::mysql
