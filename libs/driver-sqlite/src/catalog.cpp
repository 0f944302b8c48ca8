// The catalogue: one level of the object tree and name search, read afresh
// from SQLite's table-valued pragma functions. SQLite's own relations (names
// beginning "sqlite_") are never listed; a person's table named like
// "sqlitedata" is.
#include <algorithm>

#include "catalogue.h"
#include "qv/core/diagram.h"
#include "qv/core/name_diff.h"
#include "qv/core/workspace.h"
#include "qv/driver/sql_names.h"
#include "qv/runtime/task.h"
#include "messages.h"

namespace qv::driver::sqlite {

namespace {

NodeKind relation_kind(std::string_view type) {
  if (type == "view") return NodeKind::View;
  if (type == "virtual") return NodeKind::VirtualTable;
  return NodeKind::Table;
}

TreeNode relation_node(const std::string& db, const std::string& name, std::string_view type) {
  TreeNode n;
  n.path.value = {db, name};
  n.kind = relation_kind(type);
  n.name = name;
  n.qualified = qualified_name(db, name);
  n.has_children = true;
  return n;
}

Result<std::vector<TreeNode>, AppError> read_children(sqlite3* db, const ObjectPath& path) {
  std::vector<TreeNode> out;
  const auto& seg = path.value;
  if (seg.empty()) {
    auto r = each_row(db, "select name from pragma_database_list order by seq", {}, [&](sqlite3_stmt* s) {
      TreeNode n;
      n.name = text_at(s, 0);
      n.path.value = {n.name};
      n.kind = NodeKind::Database;
      n.qualified = quote_identifier(n.name);
      n.has_children = true;
      if (n.name == "main") n.badges.push_back(NodeBadge::DefaultSchema);
      out.push_back(std::move(n));
    });
    if (!r) return err(app_error(r.error()));
  } else if (seg.size() == 1) {
    std::string sql =
        "select name, type, wr, strict from pragma_table_list where schema = ?1 and type in ('table', 'view', "
        "'virtual') and " +
        std::string(kNotReserved) + " order by name";
    auto r = each_row(db, sql, std::vector<Param>{seg[0]}, [&](sqlite3_stmt* s) {
      TreeNode n = relation_node(seg[0], text_at(s, 0), text_at(s, 1));
      n.detail = relation_detail(int_at(s, 2) != 0, int_at(s, 3) != 0);
      out.push_back(std::move(n));
    });
    if (!r) return err(app_error(r.error()));
  } else if (seg.size() == 2) {
    auto r = each_row(db,
                      "select name, type, \"notnull\", pk, hidden from pragma_table_xinfo(?1, ?2) where hidden <> 1 "
                      "order by cid",
                      std::vector<Param>{seg[1], seg[0]}, [&](sqlite3_stmt* s) {
                        TreeNode n;
                        n.name = text_at(s, 0);
                        n.path.value = {seg[0], seg[1], n.name};
                        n.kind = NodeKind::Column;
                        n.qualified = quote_identifier(n.name);
                        n.has_children = false;
                        std::string type = text_at(s, 1);
                        if (!type.empty()) n.detail = type;
                        if (int_at(s, 3) >= 1) n.badges.push_back(NodeBadge::PrimaryKey);
                        if (int_at(s, 2) != 0) n.badges.push_back(NodeBadge::NotNull);
                        auto hidden = int_at(s, 4);
                        if (hidden == 2 || hidden == 3) n.badges.push_back(NodeBadge::Generated);
                        out.push_back(std::move(n));
                      });
    if (!r) return err(catalogue_error(r.error(), seg[0]));
  }
  return out;
}

Result<std::vector<TreeNode>, AppError> read_search(sqlite3* db, const std::string& needle, std::uint32_t limit) {
  std::vector<TreeNode> out;
  std::string sql =
      "select schema, name, type from pragma_table_list where name like '%' || ?1 || '%' escape '\\' and type in "
      "('table', 'view', 'virtual') and " +
      std::string(kNotReserved) + " order by schema, name limit ?2";
  auto r = each_row(db, sql, {escape_like(needle), static_cast<std::int64_t>(limit)}, [&](sqlite3_stmt* s) {
    std::string schema = text_at(s, 0);
    TreeNode n = relation_node(schema, text_at(s, 1), text_at(s, 2));
    n.detail = schema;
    out.push_back(std::move(n));
  });
  if (!r) return err(app_error(r.error()));
  return out;
}

}  // namespace

Answer<std::vector<TreeNode>> SqliteConnection::children(ObjectPath node, bool) {
  if (node.value.size() >= 3) co_return std::vector<TreeNode>{};
  auto g = co_await take_lock(*h_);
  if (!g) co_return err(std::move(g.error()));
  co_return read_children(h_->db(), node);
}

Answer<std::vector<TreeNode>> SqliteConnection::search(std::string needle, std::uint32_t limit) {
  auto g = co_await take_lock(*h_);
  if (!g) co_return err(std::move(g.error()));
  co_return read_search(h_->db(), needle, limit);
}

std::string escape_like(std::string_view needle) {
  std::string out;
  out.reserve(needle.size());
  for (char c : needle) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "\\%";
    else if (c == '_') out += "\\_";
    else out += c;
  }
  return out;
}

std::optional<std::string> relation_detail(bool without_rowid, bool strict) {
  if (without_rowid && strict) return std::string("without rowid, strict");
  if (without_rowid) return std::string("without rowid");
  if (strict) return std::string("strict");
  return std::nullopt;
}

}  // namespace qv::driver::sqlite
