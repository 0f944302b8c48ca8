// The object tree and search: fixed statements over DuckDB's catalogue
// functions, with parameters; only names quoted here are ever written into a
// statement.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "catalog_rows.h"
#include "qv/core/ascii_case.h"
#include "qv/driver/sql_names.h"
#include "qv/driver-duckdb/messages.h"

namespace qv::driver::duckdb {

namespace {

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

std::string search_pattern(std::string_view needle) {
  std::string lower;
  icu::UnicodeString::fromUTF8(icu::StringPiece(needle.data(), static_cast<std::int32_t>(needle.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);
  std::string out = "%";
  for (char c : lower) {
    if (c == '!' || c == '%' || c == '_') out += '!';
    out += c;
  }
  out += '%';
  return out;
}

}  // namespace qv::driver::duckdb
