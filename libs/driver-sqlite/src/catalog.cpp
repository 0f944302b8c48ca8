// The catalogue: one level of the object tree, name search, the snapshot of
// one database and its diagram, all read afresh from SQLite's table-valued
// pragma functions. SQLite's own relations (names beginning "sqlite_") are
// never listed; a person's table named like "sqlitedata" is.
#include <algorithm>

#include "connection.h"
#include "qv/core/diagram.h"
#include "qv/core/name_diff.h"
#include "qv/core/workspace.h"
#include "qv/driver/sql_names.h"
#include "qv/runtime/task.h"
#include "messages.h"

namespace qv::driver::sqlite {

namespace {

// Hides exactly the reserved prefix: "_" escaped, so it is no wildcard.
constexpr std::string_view kNotReserved = "name not like 'sqlite\\_%' escape '\\'";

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

// Failures while a statement runs that name the database asked for are the
// database's absence.
AppError catalogue_error(const Failure& f, const std::string& db) {
  if (!f.interrupted() && f.running && !db.empty() && f.message.find(db) != std::string::npos)
    return AppError::query(std::string(msg::kNoSuchSchemaDatabase));
  return app_error(f);
}

struct PkPart {
  std::int64_t pk;
  std::string name;
};
std::vector<std::string> key_order(std::vector<PkPart> parts) {
  std::stable_sort(parts.begin(), parts.end(), [](const PkPart& a, const PkPart& b) { return a.pk < b.pk; });
  std::vector<std::string> out;
  for (auto& p : parts) out.push_back(std::move(p.name));
  return out;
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

Result<qv::SchemaSnapshot, AppError> read_snapshot(sqlite3* db, const std::string& schema) {
  qv::SchemaSnapshot snap;
  snap.schema = schema;
  struct Rel {
    std::string name, type;
  };
  std::vector<Rel> rels;
  auto r = each_row(db,
                    "select name, type from pragma_table_list where schema = ?1 and type in ('table', 'view') and " +
                        std::string(kNotReserved) + " order by name",
                    {schema}, [&](sqlite3_stmt* s) {
                      rels.push_back({text_at(s, 0), text_at(s, 1)});
                    });
  if (!r) return err(catalogue_error(r.error(), schema));
  for (const auto& rel : rels) {
    qv::SnapshotTable t;
    t.name = rel.name;
    t.kind = rel.type == "view" ? NodeKind::View : NodeKind::Table;
    std::vector<PkPart> pk;
    r = each_row(db,
                 "select name, type, \"notnull\", dflt_value, pk, cid from pragma_table_xinfo(?1, ?2) where hidden "
                 "<> 1 order by cid",
                 {rel.name, schema}, [&](sqlite3_stmt* s) {
                   qv::SnapshotColumn c;
                   c.name = text_at(s, 0);
                   c.type_name = text_at(s, 1);
                   c.nullable = int_at(s, 2) == 0;
                   c.default_value = opt_text_at(s, 3);
                   c.position = static_cast<std::uint32_t>(int_at(s, 5) + 1);
                   if (int_at(s, 4) >= 1) pk.push_back({int_at(s, 4), c.name});
                   t.columns.push_back(std::move(c));
                 });
    if (!r) return err(catalogue_error(r.error(), schema));
    struct Idx {
      std::string name;
      bool unique;
      std::string origin;
    };
    std::vector<Idx> idx;
    r = each_row(db, "select name, \"unique\", origin from pragma_index_list(?1, ?2)", {rel.name, schema},
                 [&](sqlite3_stmt* s) {
                   idx.push_back({text_at(s, 0), int_at(s, 1) != 0, text_at(s, 2)});
                 });
    if (!r) return err(catalogue_error(r.error(), schema));
    std::vector<qv::SnapshotConstraint> uniques;
    for (const auto& i : idx) {
      qv::SnapshotIndex si;
      si.name = i.name;
      si.unique = i.unique;
      r = each_row(db, "select name from pragma_index_info(?1, ?2) order by seqno", {i.name, schema},
                   [&](sqlite3_stmt* s) {
                     if (auto n = opt_text_at(s, 0)) si.columns.push_back(std::move(*n));
                   });
      if (!r) return err(catalogue_error(r.error(), schema));
      if (i.origin == "u") uniques.push_back(qv::SnapshotConstraint{si.name, "unique", si.columns});
      t.indexes.push_back(std::move(si));
    }
    if (!pk.empty()) t.constraints.push_back(qv::SnapshotConstraint{rel.name + ":pk", "primaryKey", key_order(pk)});
    for (auto& u : uniques) t.constraints.push_back(std::move(u));
    std::optional<std::int64_t> last_id;
    r = each_row(
        db, "select id, \"table\", \"from\" from pragma_foreign_key_list(?1, ?2) order by id, seq", {rel.name, schema},
        [&](sqlite3_stmt* s) {
          std::int64_t id = int_at(s, 0);
          if (!last_id || *last_id != id) {
            t.constraints.push_back(qv::SnapshotConstraint{rel.name + ":" + std::to_string(id), "foreignKey", {}});
            last_id = id;
          }
          t.constraints.back().columns.push_back(text_at(s, 2));
        });
    if (!r) return err(catalogue_error(r.error(), schema));
    snap.tables.push_back(std::move(t));
  }
  return snap;
}

Result<qv::Diagram, AppError> read_diagram(sqlite3* db, const std::string& schema) {
  std::vector<std::string> names;
  auto r = each_row(db,
                    "select name from pragma_table_list where schema = ?1 and type = 'table' and " +
                        std::string(kNotReserved) + " order by name",
                    {schema}, [&](sqlite3_stmt* s) { names.push_back(text_at(s, 0)); });
  if (!r) return err(catalogue_error(r.error(), schema));
  std::vector<qv::DiagramTable> tables;
  std::vector<std::vector<std::string>> keys;
  for (const auto& name : names) {
    qv::DiagramTable t;
    t.name = name;
    t.path = {schema, name};
    t.outside = false;
    std::vector<PkPart> pk;
    r = each_row(db,
                 "select name, type, \"notnull\", pk from pragma_table_xinfo(?1, ?2) where hidden <> 1 order by cid",
                 {name, schema}, [&](sqlite3_stmt* s) {
                   qv::DiagramColumn c;
                   c.name = text_at(s, 0);
                   c.type_name = text_at(s, 1);
                   c.nullable = int_at(s, 2) == 0;
                   c.primary_key = int_at(s, 3) >= 1;
                   if (c.primary_key) pk.push_back({int_at(s, 3), c.name});
                   t.columns.push_back(std::move(c));
                 });
    if (!r) return err(catalogue_error(r.error(), schema));
    tables.push_back(std::move(t));
    keys.push_back(key_order(std::move(pk)));
  }
  std::vector<qv::DiagramLink> links;
  for (const auto& name : names) {
    struct FkRow {
      std::int64_t id;
      std::string table, from;
      std::optional<std::string> to;
    };
    std::vector<FkRow> rows;
    r = each_row(db,
                 "select id, seq, \"table\", \"from\", \"to\" from pragma_foreign_key_list(?1, ?2) order by id, seq",
                 {name, schema}, [&](sqlite3_stmt* s) {
                   rows.push_back({int_at(s, 0), text_at(s, 2), text_at(s, 3), opt_text_at(s, 4)});
                 });
    if (!r) return err(catalogue_error(r.error(), schema));
    std::optional<std::int64_t> last_id;
    for (auto& row : rows) {
      if (!last_id || *last_id != row.id) {
        links.push_back(qv::DiagramLink{name + ":" + std::to_string(row.id), name, {}, row.table, {}});
        last_id = row.id;
      }
      auto& link = links.back();
      link.from_columns.push_back(row.from);
      if (row.to) {
        link.to_columns.push_back(*row.to);
      } else {
        for (std::size_t k = 0; k < names.size(); ++k) {
          if (names[k] != link.to) continue;
          if (link.to_columns.size() < keys[k].size()) link.to_columns.push_back(keys[k][link.to_columns.size()]);
          break;
        }
      }
    }
  }
  return qv::Diagram{std::move(tables), std::move(links)};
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

Answer<SchemaSnapshot> SqliteConnection::snapshot(ObjectPath schema) {
  if (schema.value.size() != 1) co_return err(AppError::internal(std::string(msg::kSnapshotTakenSchema)));
  auto g = co_await take_lock(*h_);
  if (!g) co_return err(std::move(g.error()));
  auto job = [h = h_, guard = std::move(*g), name = schema.value[0]]() mutable -> Result<SchemaSnapshot, AppError> {
    auto snap = read_snapshot(h->db(), name);
    guard.unlock();
    if (!snap) return err(std::move(snap.error()));
    return std::move(*snap);
  };
  auto done = co_await rt::run_blocking(rt_, std::move(job));
  if (!done) co_return err(AppError::internal(std::string(done.error().text())));
  co_return std::move(*done);
}

Answer<Diagram> SqliteConnection::diagram(ObjectPath schema) {
  if (schema.value.size() != 1) co_return err(AppError::internal(std::string(msg::kDiagramDrawnSchema)));
  auto g = co_await take_lock(*h_);
  if (!g) co_return err(std::move(g.error()));
  auto job = [h = h_, guard = std::move(*g), name = schema.value[0]]() mutable -> Result<Diagram, AppError> {
    auto d = read_diagram(h->db(), name);
    guard.unlock();
    if (!d) return err(std::move(d.error()));
    return std::move(*d);
  };
  auto done = co_await rt::run_blocking(rt_, std::move(job));
  if (!done) co_return err(AppError::internal(std::string(done.error().text())));
  co_return std::move(*done);
}

}  // namespace qv::driver::sqlite
