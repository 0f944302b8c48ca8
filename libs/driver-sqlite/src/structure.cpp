// The snapshot of one database and its diagram, read afresh from SQLite's
// table-valued pragma functions; SQLite's own relations are never listed.
#include <algorithm>

#include "catalogue.h"
#include "qv/core/diagram.h"
#include "qv/core/name_diff.h"
#include "qv/core/workspace.h"
#include "qv/driver/sql_names.h"
#include "qv/runtime/task.h"

namespace qv::driver::sqlite {

namespace {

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
