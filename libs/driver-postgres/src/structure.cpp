// Reads of a whole schema's structure: the snapshot, the diagram, usages and
// a type's members.
#include "connection.h"
#include "qv/driver/sql_names.h"
#include "catalog_rows.h"
#include <map>
#include "qv/driver-postgres/catalog.h"
#include "qv/driver-postgres/messages.h"
#include "qv/driver/refusal.h"

namespace qv::driver::postgres {

namespace {
constexpr std::string_view kSnapshotColumns =
    "select cls.relname as table_name, cls.relkind::text as kind, att.attname as column_name, "
    "pg_catalog.format_type(att.atttypid, att.atttypmod) as type_name, not att.attnotnull as nullable, "
    "pg_catalog.pg_get_expr(def.adbin, def.adrelid) as default_expr, att.attnum::int2 as attnum from "
    "pg_catalog.pg_class cls join pg_catalog.pg_namespace nsp on nsp.oid = cls.relnamespace join "
    "pg_catalog.pg_attribute att on att.attrelid = cls.oid and att.attnum > 0 and not att.attisdropped left join "
    "pg_catalog.pg_attrdef def on def.adrelid = att.attrelid and def.adnum = att.attnum where nsp.nspname = $1 and "
    "cls.relkind in ('r', 'p', 'f', 'v', 'm') order by cls.relname, att.attnum";
constexpr std::string_view kSnapshotIndexes =
    "select x.table_name, x.index_name, x.is_unique, att.attname as column_name from ( select cls.relname as "
    "table_name, idx.relname as index_name, ind.indisunique as is_unique, ind.indrelid, ind.indkey, "
    "pg_catalog.generate_subscripts(ind.indkey, 1) as ord from pg_catalog.pg_index ind join pg_catalog.pg_class cls "
    "on cls.oid = ind.indrelid join pg_catalog.pg_class idx on idx.oid = ind.indexrelid join "
    "pg_catalog.pg_namespace nsp on nsp.oid = cls.relnamespace where nsp.nspname = $1 ) x left join "
    "pg_catalog.pg_attribute att on att.attrelid = x.indrelid and att.attnum = x.indkey[x.ord] order by "
    "x.table_name, x.index_name, x.ord";
constexpr std::string_view kSnapshotConstraints =
    "select cls.relname as table_name, con.conname, con.contype::text as kind, att.attname as column_name from "
    "pg_catalog.pg_constraint con join pg_catalog.pg_class cls on cls.oid = con.conrelid join "
    "pg_catalog.pg_namespace nsp on nsp.oid = cls.relnamespace left join ( select each.oid as con_oid, "
    "pg_catalog.generate_subscripts(each.conkey, 1) as ord from pg_catalog.pg_constraint each ) keys on "
    "keys.con_oid = con.oid left join pg_catalog.pg_attribute att on att.attrelid = con.conrelid and att.attnum = "
    "con.conkey[keys.ord] where nsp.nspname = $1 order by cls.relname, con.conname, keys.ord";
constexpr std::string_view kSnapshotSequences =
    "select cls.relname from pg_catalog.pg_class cls join pg_catalog.pg_namespace nsp on nsp.oid = "
    "cls.relnamespace where nsp.nspname = $1 and cls.relkind = 'S' order by cls.relname";
constexpr std::string_view kDiagramColumns =
    "select cls.relname as table_name, att.attname as column_name, pg_catalog.format_type(att.atttypid, "
    "att.atttypmod) as type_name, not att.attnotnull as nullable, exists ( select 1 from pg_catalog.pg_constraint "
    "con where con.conrelid = cls.oid and con.contype = 'p' and att.attnum = any (con.conkey) ) as primary_key from "
    "pg_catalog.pg_class cls join pg_catalog.pg_namespace nsp on nsp.oid = cls.relnamespace join "
    "pg_catalog.pg_attribute att on att.attrelid = cls.oid and att.attnum > 0 and not att.attisdropped where "
    "nsp.nspname = $1 and cls.relkind in ('r', 'p', 'f') order by cls.relname, att.attnum";
constexpr std::string_view kDiagramKeys =
    "select k.conname, from_ns.nspname || '.' || from_cls.relname as from_table, from_att.attname as from_column, "
    "to_ns.nspname || '.' || to_cls.relname as to_table, to_att.attname as to_column from ( select con.conname, "
    "con.conrelid, con.confrelid, con.conkey, con.confkey, pg_catalog.generate_subscripts(con.conkey, 1) as ord "
    "from pg_catalog.pg_constraint con where con.contype = 'f' ) k join pg_catalog.pg_class from_cls on "
    "from_cls.oid = k.conrelid join pg_catalog.pg_namespace from_ns on from_ns.oid = from_cls.relnamespace join "
    "pg_catalog.pg_class to_cls on to_cls.oid = k.confrelid join pg_catalog.pg_namespace to_ns on to_ns.oid = "
    "to_cls.relnamespace join pg_catalog.pg_attribute from_att on from_att.attrelid = k.conrelid and "
    "from_att.attnum = k.conkey[k.ord] join pg_catalog.pg_attribute to_att on to_att.attrelid = k.confrelid and "
    "to_att.attnum = k.confkey[k.ord] where from_ns.nspname = $1 order by k.conname, k.ord";

std::string_view constraint_kind_name(std::string_view k) {
  if (k == "p") return "primaryKey";
  if (k == "f") return "foreignKey";
  if (k == "u") return "unique";
  if (k == "c") return "check";
  if (k == "x") return "exclusion";
  if (k == "t") return "constraintTrigger";
  return {};
}
}  // namespace

CatalogAnswer<SchemaSnapshot> read_snapshot(CatalogRunner run, PostgresFlavour f, ObjectPath schema) {
  if (schema.value.size() != 2) co_return err(AppError::internal(std::string(kSnapshotTakenSchema)));
  const std::string name = schema.value[1];
  auto cols = co_await run(stmt(std::string(kSnapshotColumns), name));
  if (!cols) co_return err(cols.error());
  std::optional<CatalogRows> idx;
  if (!flavour_lacks(f, NodeKind::Indexes)) {
    auto r = co_await run(stmt(std::string(kSnapshotIndexes), name));
    if (!r) co_return err(r.error());
    idx = std::move(*r);
  }
  auto cons = co_await run(stmt(std::string(kSnapshotConstraints), name));
  if (!cons) co_return err(cons.error());
  SchemaSnapshot out;
  out.schema = name;
  for (std::size_t i = 0; i < cols->rows.size(); ++i) {
    RowView r{&*cols, i};
    auto table = r.text("table_name");
    if (out.tables.empty() || out.tables.back().name != table) {
      SnapshotTable t;
      t.name = table;
      auto k = r.text("kind");
      t.kind = k.size() == 1 ? relation_kind_of(k) : NodeKind::Table;
      out.tables.push_back(std::move(t));
    }
    // The position counts the columns that stand, from 1, as the other kinds
    // do: attnum keeps a gap where a column was dropped, and a comparison
    // would then see every later column as moved.
    auto& columns = out.tables.back().columns;
    columns.push_back(SnapshotColumn{r.text("column_name"), r.text("type_name"), r.flag("nullable"),
                                     r.opt("default_expr"), static_cast<std::uint32_t>(columns.size() + 1)});
  }
  auto find = [&](const std::string& t) -> SnapshotTable* {
    for (auto& x : out.tables)
      if (x.name == t) return &x;
    return nullptr;
  };
  if (idx)
    for (std::size_t i = 0; i < idx->rows.size(); ++i) {
      RowView r{&*idx, i};
      auto* t = find(r.text("table_name"));
      if (!t) continue;
      auto index = r.text("index_name");
      if (t->indexes.empty() || t->indexes.back().name != index)
        t->indexes.push_back(SnapshotIndex{index, {}, r.flag("is_unique")});
      // A key on an expression names no column (its attnum is 0): the index
      // stands in the snapshot all the same, with only its named columns,
      // so that one only a side holds is seen.
      if (auto c = r.opt("column_name")) t->indexes.back().columns.push_back(*c);
    }
  for (std::size_t i = 0; i < cons->rows.size(); ++i) {
    RowView r{&*cons, i};
    auto kind = constraint_kind_name(r.text("kind"));
    if (kind.empty()) continue;
    auto* t = find(r.text("table_name"));
    if (!t) continue;
    auto con = r.text("conname");
    if (t->constraints.empty() || t->constraints.back().name != con)
      t->constraints.push_back(SnapshotConstraint{con, std::string(kind), {}});
    if (auto c = r.opt("column_name")) t->constraints.back().columns.push_back(*c);
  }
  // The schema's sequences: a comparison's script makes the target's own
  // where a default it writes draws from one the target lacks. A product
  // that keeps none in its catalogue answers none.
  if (auto seqs = co_await run(stmt(std::string(kSnapshotSequences), name)))
    for (std::size_t i = 0; i < seqs->rows.size(); ++i) out.sequences.push_back(RowView{&*seqs, i}.text("relname"));
  co_return out;
}

CatalogAnswer<std::vector<Usage>> read_usages(CatalogRunner run, PostgresFlavour f, ObjectPath relation,
                                              std::optional<std::string> column) {
  const auto& p = relation.value;
  if (p.size() != 4) co_return err(AppError::internal(std::string(kUsagesAreAskedRelation)));
  CatalogStatement s = stmt(usages_statement(f), p[1], p[3]);
  s.params.push_back(column);
  auto rows = co_await run(std::move(s));
  if (!rows) co_return err(rows.error());
  std::vector<Usage> out;
  for (std::size_t i = 0; i < rows->rows.size(); ++i) {
    RowView r{&*rows, i};
    auto kind = r.text("kind");
    Usage u;
    u.name = r.text("name");
    u.column = r.opt("colname");
    auto ns = r.text("nspname");
    if (kind == "constraint") {
      u.kind = NodeKind::Constraint;
      u.path = ObjectPath{{p[0], ns, "tables", r.text("owner"), "constraints", u.name}};
    } else if (kind == "function" || kind == "procedure" || kind == "aggregate") {
      u.kind = kind == "function"    ? NodeKind::Function
               : kind == "procedure" ? NodeKind::Procedure
                                     : NodeKind::Aggregate;
      u.path = ObjectPath{{p[0], ns, "routines", u.name}};
    } else {
      u.kind = kind == "materializedView" ? NodeKind::MaterializedView : NodeKind::View;
      u.path = ObjectPath{{p[0], ns, "views", u.name}};
    }
    out.push_back(std::move(u));
  }
  co_return out;
}

CatalogAnswer<std::vector<std::string>> read_type_members(CatalogRunner run, ObjectPath type) {
  const auto& p = type.value;
  if (p.size() != 4) co_return err(AppError::internal(std::string(kMembersAreAskedType)));
  auto rows = co_await run(stmt(type_members_statement(), p[1], p[3]));
  if (!rows) co_return err(rows.error());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < rows->rows.size(); ++i) out.push_back(RowView{&*rows, i}.text("member"));
  co_return out;
}

CatalogAnswer<Diagram> read_diagram(CatalogRunner run, PostgresFlavour, ObjectPath schema) {
  const auto& p = schema.value;
  if (p.size() != 2) co_return err(AppError::internal(std::string(kDiagramDrawnSchema)));
  auto cols = co_await run(stmt(std::string(kDiagramColumns), p[1]));
  if (!cols) co_return err(cols.error());
  auto keys = co_await run(stmt(std::string(kDiagramKeys), p[1]));
  if (!keys) co_return err(keys.error());
  Diagram out;
  for (std::size_t i = 0; i < cols->rows.size(); ++i) {
    RowView r{&*cols, i};
    auto table = r.text("table_name");
    auto box = p[1] + "." + table;
    if (out.tables.empty() || out.tables.back().name != box) {
      DiagramTable t;
      t.name = box;
      t.path = {p[0], p[1], "tables", table};
      out.tables.push_back(std::move(t));
    }
    out.tables.back().columns.push_back(
        DiagramColumn{r.text("column_name"), r.text("type_name"), r.flag("nullable"), r.flag("primary_key")});
  }
  std::map<std::pair<std::string, std::string>, DiagramLink> links;
  for (std::size_t i = 0; i < keys->rows.size(); ++i) {
    RowView r{&*keys, i};
    auto& link = links[{r.text("from_table"), r.text("conname")}];
    if (link.name.empty()) {
      link.name = r.text("conname");
      link.from = r.text("from_table");
      link.to = r.text("to_table");
    }
    link.from_columns.push_back(r.text("from_column"));
    link.to_columns.push_back(r.text("to_column"));
  }
  for (auto& [k, l] : links) out.links.push_back(std::move(l));
  co_return out;
}

Answer<Diagram> PostgresConnection::diagram(ObjectPath schema) {
  if (!capabilities().has(Duty::Diagram)) co_return err(refuse(phrase::kDiagramOfForeignKeys));
  QV_CATALOG_RUNNER(run);
  co_return co_await read_diagram(std::move(*run), flavour_, std::move(schema));
}
Answer<std::vector<Usage>> PostgresConnection::usages(ObjectPath object, std::optional<std::string> column) {
  if (!capabilities().has(Duty::Usages)) co_return err(refuse(phrase::kUsages));
  QV_CATALOG_RUNNER(run);
  co_return co_await read_usages(std::move(*run), flavour_, std::move(object), std::move(column));
}
Answer<std::vector<std::string>> PostgresConnection::type_members(ObjectPath type) {
  QV_CATALOG_RUNNER(run);
  co_return co_await read_type_members(std::move(*run), std::move(type));
}
Answer<SchemaSnapshot> PostgresConnection::snapshot(ObjectPath schema) {
  if (!capabilities().has(Duty::Snapshot)) co_return err(refuse(phrase::kSnapshotOfKeys));
  QV_CATALOG_RUNNER(run);
  co_return co_await read_snapshot(std::move(*run), flavour_, std::move(schema));
}

}  // namespace qv::driver::postgres
