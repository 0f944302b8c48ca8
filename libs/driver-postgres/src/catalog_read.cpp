// The catalogue's readers: one level of the object tree, the column batch of
// a schema, the search, the snapshot, usages, type members, the diagram and
// the dump plan, each over a CatalogRunner.
#include <map>

#include "qv/driver-postgres/catalog.h"
#include "qv/driver/sql_names.h"
#include "qv/driver-postgres/messages.h"

namespace qv::driver::postgres {

using F = PostgresFlavour;
using K = NodeKind;

namespace {

template <class T>
using Ans = CatalogAnswer<T>;

// One row read by column name.
struct RowView {
  const CatalogRows* rows;
  std::size_t i;
  std::optional<std::string> opt(std::string_view c) const { return rows->get(i, c); }
  std::string text(std::string_view c) const { return opt(c).value_or(""); }
  std::optional<bool> opt_bool(std::string_view c) const {
    auto v = opt(c);
    if (!v) return std::nullopt;
    return *v == "t" || *v == "true";
  }
  bool flag(std::string_view c) const { return opt_bool(c).value_or(false); }
  std::int64_t num(std::string_view c) const {
    auto v = opt(c);
    return v ? std::strtoll(v->c_str(), nullptr, 10) : 0;
  }
};

CatalogStatement stmt(std::string text) { return CatalogStatement{std::move(text), {}}; }
CatalogStatement stmt(std::string text, std::string p1) {
  CatalogStatement s{std::move(text), {}};
  s.params.emplace_back(std::move(p1));
  return s;
}
CatalogStatement stmt(std::string text, std::string p1, std::string p2) {
  auto s = stmt(std::move(text), std::move(p1));
  s.params.emplace_back(std::move(p2));
  return s;
}

TreeNode member(const ObjectPath& parent, K kind, std::string name, std::optional<std::string> detail,
                std::vector<NodeBadge> badges, std::optional<std::string> comment) {
  TreeNode n;
  n.path = parent;
  n.path.value.push_back(name);
  n.kind = kind;
  n.qualified = quote_identifier(name);
  n.name = std::move(name);
  n.has_children = false;
  n.detail = std::move(detail);
  n.badges = std::move(badges);
  n.comment = std::move(comment);
  return n;
}

bool real_reltuples(F f) { return f == F::postgres || f == F::opengauss || f == F::greenplum || f == F::redshift; }

K relation_kind_of(std::string_view k) {
  if (k == "f") return K::ForeignTable;
  if (k == "m") return K::MaterializedView;
  if (k == "p") return K::PartitionedTable;
  if (k == "v") return K::View;
  return K::Table;
}

std::string blank_trimmed(std::string s) {
  while (!s.empty() && s.front() == '\0') s.erase(s.begin());
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

std::optional<TreeNode> column_node(const ObjectPath& parent, const RowView& r) {
  auto rendered = r.opt("rendered");
  if (!rendered) return std::nullopt;
  std::vector<NodeBadge> badges;
  if (r.flag("in_primary_key")) badges.push_back(NodeBadge::PrimaryKey);
  if (r.flag("attnotnull")) badges.push_back(NodeBadge::NotNull);
  if (!blank_trimmed(r.text("identity")).empty()) badges.push_back(NodeBadge::Identity);
  bool generated = !blank_trimmed(r.text("generated")).empty();
  if (generated) badges.push_back(NodeBadge::Generated);
  std::string detail = *rendered;
  auto def = r.opt("default_expr");
  if (!generated && def) detail += " default " + *def;
  return member(parent, K::Column, r.text("attname"), detail, std::move(badges), r.opt("comment"));
}

const std::map<std::string_view, NodeBadge>& constraint_badges() {
  static const std::map<std::string_view, NodeBadge> m = {
      {"c", NodeBadge::Check},      {"f", NodeBadge::ForeignKey},
      {"p", NodeBadge::PrimaryKey}, {"t", NodeBadge::ConstraintTrigger},
      {"u", NodeBadge::Unique},     {"x", NodeBadge::Exclusion}};
  return m;
}

AppError gone() { return AppError::query(std::string(kObjectNoLongerExists), std::string("42P01"), std::nullopt); }

Ans<std::string> relation_kind(const CatalogRunner& run, const std::string& schema, const std::string& name) {
  auto rows = co_await run(stmt(relation_kind_statement(), schema, name));
  if (!rows) co_return err(rows.error());
  if (rows->rows.empty()) co_return err(gone());
  co_return RowView{&*rows, 0}.text("kind");
}

Ans<bool> role_list_whole(const CatalogRunner& run, F f) {
  if (f != F::opengauss) co_return true;
  auto rows =
      co_await run(stmt("select r.rolcreaterole or r.rolsystemadmin as whole from pg_catalog.pg_roles r "
                        "where r.rolname = current_user"));
  if (!rows) co_return err(rows.error());
  co_return !rows->rows.empty() && RowView{&*rows, 0}.flag("whole");
}

AppError short_role_list() { return AppError::connection(std::string(kAccountCanSeeOnly), false); }

using Reader = std::function<std::optional<TreeNode>(const RowView&)>;
Ans<std::vector<TreeNode>> listing(const CatalogRunner& run, CatalogStatement s, Reader read) {
  auto rows = co_await run(std::move(s));
  if (!rows) co_return err(rows.error());
  std::vector<TreeNode> out;
  for (std::size_t i = 0; i < rows->rows.size(); ++i)
    if (auto n = read(RowView{&*rows, i})) out.push_back(std::move(*n));
  co_return out;
}

Ans<std::vector<TreeNode>> relation_members(const CatalogRunner& run, F f, const ObjectPath& path) {
  const auto& p = path.value;
  const std::string schema = p[1], rel = p[3], word = p[4];
  auto kind = co_await relation_kind(run, schema, rel);
  if (!kind) co_return err(kind.error());
  if (word == "columns")
    co_return co_await listing(run, stmt(columns_statement(f), schema, rel),
                               [&](const RowView& r) { return column_node(path, r); });
  if (word == "indexes")
    co_return co_await listing(
        run, stmt(indexes_statement(f), schema, rel), [&](const RowView& r) -> std::optional<TreeNode> {
          auto def = r.opt("definition");
          if (!def) return std::nullopt;
          std::vector<NodeBadge> b;
          if (r.flag("indisprimary")) b.push_back(NodeBadge::PrimaryKey);
          if (r.flag("indisunique")) b.push_back(NodeBadge::Unique);
          if (r.flag("indisexclusion")) b.push_back(NodeBadge::Exclusion);
          if (!r.flag("indisvalid")) b.push_back(NodeBadge::Invalid);
          auto n = member(path, K::Index, r.text("relname"), def, std::move(b), r.opt("comment"));
          n.qualified = qualified_name(schema, n.name);
          return n;
        });
  if (word == "constraints")
    co_return co_await listing(
        run, stmt(constraints_statement(), schema, rel), [&](const RowView& r) -> std::optional<TreeNode> {
          auto def = r.opt("definition");
          if (!def) return std::nullopt;
          std::vector<NodeBadge> b;
          auto it = constraint_badges().find(r.text("kind"));
          if (it != constraint_badges().end()) b.push_back(it->second);
          if (!r.flag("convalidated")) b.push_back(NodeBadge::NotValidated);
          return member(path, K::Constraint, r.text("conname"), def, std::move(b), r.opt("comment"));
        });
  if (word == "triggers")
    co_return co_await listing(run, stmt(triggers_statement(), schema, rel),
                               [&](const RowView& r) -> std::optional<TreeNode> {
                                 auto def = r.opt("definition");
                                 if (!def) return std::nullopt;
                                 std::vector<NodeBadge> b;
                                 if (r.text("enabled") == "D") b.push_back(NodeBadge::NotValidated);
                                 return member(path, K::Trigger, r.text("tgname"), def, std::move(b), r.opt("comment"));
                               });
  if (word == "partitions")
    co_return co_await listing(
        run, stmt(partitions_statement(), schema, rel), [&](const RowView& r) -> std::optional<TreeNode> {
          auto bound = r.opt("bound");
          if (!bound) return std::nullopt;
          auto n = member(path, K::Partition, r.text("relname"), bound, {NodeBadge::Partition}, r.opt("comment"));
          n.qualified = qualified_name(r.text("schema"), n.name);
          n.approx_rows = approx_rows_text(r.opt("reltuples"));
          return n;
        });
  co_return err(AppError::internal(std::string(kNoSuchFolderObject)));
}

Ans<std::vector<TreeNode>> schema_members(const CatalogRunner& run, F f, const ObjectPath& path) {
  const std::string schema = path.value[1], word = path.value[2];
  if (word == "sequences")
    co_return co_await listing(
        run, stmt(sequences_statement(f), schema), [&](const RowView& r) -> std::optional<TreeNode> {
          SequenceFacts s{r.text("data_type"), r.num("start_value"), r.num("increment_by"), r.num("min_value"),
                          r.num("max_value"),  std::nullopt,         r.flag("cycle")};
          if (r.opt("last_value")) s.last = r.num("last_value");
          auto n = member(path, K::Sequence, r.text("sequencename"), sequence_summary(s), {}, r.opt("comment"));
          n.qualified = qualified_name(schema, n.name);
          return n;
        });
  if (word == "types")
    co_return co_await listing(run, stmt(types_statement(), schema), [&](const RowView& r) -> std::optional<TreeNode> {
      auto kind = r.text("kind");
      std::vector<NodeBadge> b;
      if (kind == "c") b.push_back(NodeBadge::Composite);
      if (kind == "e") b.push_back(NodeBadge::Enum);
      auto n =
          member(path, K::Type, r.text("typname"), type_summary(kind, r.opt("shape")), std::move(b), r.opt("comment"));
      n.qualified = qualified_name(schema, n.name);
      return n;
    });
  if (word == "routines")
    co_return co_await listing(
        run, stmt(routines_statement(f), schema), [&](const RowView& r) -> std::optional<TreeNode> {
          auto identity = r.opt("identity_args");
          auto args = r.opt("args");
          auto can = r.opt_bool("can_execute");
          if (!identity || !args || !can) return std::nullopt;
          auto proname = r.text("proname");
          auto kind = r.text("kind");
          K k = kind == "p" ? K::Procedure : kind == "a" ? K::Aggregate : K::Function;
          std::vector<NodeBadge> b;
          if (r.flag("from_extension")) b.push_back(NodeBadge::FromExtension);
          if (!*can) b.push_back(NodeBadge::NoSelect);
          std::string detail = "(" + *args + ")";
          if (auto ret = r.opt("returns")) detail += " \u2192 " + *ret;
          auto n = member(path, k, proname + "(" + *identity + ")", detail, std::move(b), r.opt("comment"));
          n.qualified = qualified_name(schema, proname) + "(" + *identity + ")";
          return n;
        });
  if (word == "tables" || word == "views")
    co_return co_await listing(
        run, stmt(relations_statement(f, word == "views"), schema), [&](const RowView& r) -> std::optional<TreeNode> {
          auto can = r.opt_bool("can_select");
          if (!can) return std::nullopt;
          std::vector<NodeBadge> b;
          if (r.flag("relispartition")) b.push_back(NodeBadge::Partition);
          if (r.text("persistence") == "u") b.push_back(NodeBadge::Unlogged);
          if (r.flag("relrowsecurity"))
            b.push_back(r.flag("relforcerowsecurity") ? NodeBadge::RowSecurityForced : NodeBadge::RowSecurity);
          if (r.flag("from_extension")) b.push_back(NodeBadge::FromExtension);
          if (!*can) b.push_back(NodeBadge::NoSelect);
          auto n = member(path, relation_kind_of(r.text("kind")), r.text("relname"), std::nullopt, std::move(b),
                          r.opt("comment"));
          n.qualified = qualified_name(schema, n.name);
          n.has_children = true;
          if (real_reltuples(f)) n.approx_rows = approx_rows_text(r.opt("reltuples"));
          return n;
        });
  co_return err(AppError::internal(std::string(kNoSuchFolderSchema)));
}

Ans<std::vector<TreeNode>> database_members(const CatalogRunner& run, F f, const ObjectPath& path) {
  const auto& word = path.value[1];
  if (word == "roles") {
    auto whole = co_await role_list_whole(run, f);
    if (!whole) co_return err(whole.error());
    if (!*whole) co_return err(short_role_list());
    bool grants = !flavour_lacks(f, K::Grants);
    co_return co_await listing(run, stmt(roles_statement(f)), [&](const RowView& r) -> std::optional<TreeNode> {
      std::vector<NodeBadge> b;
      bool super = r.flag("rolsuper");
      if (super) b.push_back(NodeBadge::Superuser);
      if (r.flag("rolcanlogin")) b.push_back(NodeBadge::CanLogin);
      if (!super && r.flag("rolbypassrls")) b.push_back(NodeBadge::BypassRowSecurity);
      if (!super && r.flag("rolreplication")) b.push_back(NodeBadge::Replication);
      auto n = member(path, K::Role, r.text("rolname"), std::nullopt, std::move(b), r.opt("comment"));
      n.qualified.reset();
      n.has_children = grants;
      return n;
    });
  }
  if (word == "extensions")
    co_return co_await listing(run, stmt(extensions_statement()), [&](const RowView& r) -> std::optional<TreeNode> {
      auto n = member(path, K::Extension, r.text("extname"), r.opt("extversion"), {}, r.opt("comment"));
      n.qualified.reset();
      return n;
    });
  auto non_empty = [](std::optional<std::string> v) { return v && !v->empty() ? v : std::nullopt; };
  if (word == "tablespaces")
    co_return co_await listing(run, stmt(tablespaces_statement(f)), [&](const RowView& r) -> std::optional<TreeNode> {
      auto n = member(path, K::Tablespace, r.text("spcname"), non_empty(r.opt("location")), {}, r.opt("comment"));
      n.qualified.reset();
      return n;
    });
  if (word == "foreignServers")
    co_return co_await listing(
        run, stmt(foreign_servers_statement()), [&](const RowView& r) -> std::optional<TreeNode> {
          auto n = member(path, K::ForeignServer, r.text("srvname"), non_empty(r.opt("fdwname")), {}, r.opt("comment"));
          n.qualified.reset();
          return n;
        });
  co_return schema_sections(path, f);
}

}  // namespace

Ans<std::vector<TreeNode>> read_tree_level(CatalogRunner run, F f, ObjectPath path, bool system) {
  const auto& p = path.value;
  switch (p.size()) {
    case 0:
      co_return co_await listing(run, stmt(database_statement(f)), [](const RowView& r) -> std::optional<TreeNode> {
        auto n = member(ObjectPath{}, K::Database, r.text("datname"), r.opt("encoding"), {}, r.opt("comment"));
        n.has_children = true;
        return n;
      });
    case 1: {
      auto schemas =
          co_await listing(run, stmt(schemas_statement(system)), [&](const RowView& r) -> std::optional<TreeNode> {
            auto usable = r.opt_bool("usable");
            if (!usable) return std::nullopt;
            std::vector<NodeBadge> b;
            if (r.flag("is_default")) b.push_back(NodeBadge::DefaultSchema);
            if (!*usable) b.push_back(NodeBadge::NoSelect);
            auto n = member(path, K::Schema, r.text("nspname"), std::nullopt, std::move(b), r.opt("comment"));
            n.has_children = true;
            return n;
          });
      if (!schemas) co_return err(schemas.error());
      for (auto& s : database_sections(path, f)) schemas->push_back(std::move(s));
      co_return std::move(*schemas);
    }
    case 2: co_return co_await database_members(run, f, path);
    case 3:
      if (p[1] == "roles") co_return grants_section(path, f);
      co_return co_await schema_members(run, f, path);
    case 4: {
      if (p[1] == "roles" && p[3] == "grants") {
        auto whole = co_await role_list_whole(run, f);
        if (!whole) co_return err(whole.error());
        if (!*whole) co_return err(short_role_list());
        co_return co_await listing(
            run, stmt(grants_statement(f), p[2]), [&](const RowView& r) -> std::optional<TreeNode> {
              std::string name = r.text("table_schema") + "." + r.text("table_name");
              std::vector<NodeBadge> b;
              if (r.flag("is_grantable")) b.push_back(NodeBadge::Grantable);
              auto n = member(path, K::Grants, name + "." + r.text("privilege_type"), r.opt("privilege_type"),
                              std::move(b), std::nullopt);
              n.name = name;
              n.qualified.reset();
              n.grant = GrantHint{r.text("table_schema"), r.text("table_name"), r.text("privilege_type"), p[2], path};
              return n;
            });
      }
      if (p[2] == "routines") co_return err(AppError::internal(std::string(kRoutineHasNoFolders)));
      auto kind = co_await relation_kind(run, p[1], p[3]);
      if (!kind) co_return err(kind.error());
      std::vector<TreeNode> out;
      auto add = [&](K k, std::string_view word) {
        if (flavour_lacks(f, k)) return;
        TreeNode n;
        n.path = path;
        n.path.value.emplace_back(word);
        n.kind = k;
        n.has_children = true;
        out.push_back(std::move(n));
      };
      add(K::Columns, "columns");
      if (*kind == "r" || *kind == "p" || *kind == "m" || *kind == "f") {
        add(K::Indexes, "indexes");
        add(K::Constraints, "constraints");
        add(K::Triggers, "triggers");
      }
      if (*kind == "p") add(K::Partitions, "partitions");
      co_return out;
    }
    case 5: co_return co_await relation_members(run, f, path);
    default: co_return err(AppError::internal(std::string(kNoTreeLevelAt) + std::to_string(p.size())));
  }
}

Ans<std::vector<OutlineLevel>> read_column_batch(CatalogRunner run, F f, ObjectPath schema) {
  if (schema.value.size() != 2) co_return err(AppError::internal(std::string(kBatchAskedSchema)));
  auto rows = co_await run(stmt(column_batch_statement(f), schema.value[1]));
  if (!rows) co_return err(rows.error());
  std::vector<OutlineLevel> out;
  std::map<std::vector<std::string>, std::size_t> at;
  for (std::size_t i = 0; i < rows->rows.size(); ++i) {
    RowView r{&*rows, i};
    auto kind = r.text("kind");
    ObjectPath group = schema;
    group.value.push_back(kind == "v" || kind == "m" ? "views" : "tables");
    group.value.push_back(r.text("relname"));
    group.value.push_back("columns");
    auto [it, fresh] = at.try_emplace(group.value, out.size());
    if (fresh) out.push_back(OutlineLevel{group, {}});
    if (auto n = column_node(group, r)) out[it->second].nodes.push_back(std::move(*n));
  }
  co_return out;
}

Ans<std::vector<TreeNode>> search_relations(CatalogRunner run, F f, std::string needle, std::uint32_t limit) {
  auto rows = co_await run(stmt(search_statement(), like_pattern(needle), std::to_string(limit)));
  if (!rows) co_return err(rows.error());
  std::vector<TreeNode> out;
  for (std::size_t i = 0; i < rows->rows.size(); ++i) {
    RowView r{&*rows, i};
    auto kind = r.text("relkind");
    TreeNode n;
    n.name = r.text("name");
    n.path =
        ObjectPath{{r.text("database"), r.text("schema"), kind == "m" || kind == "v" ? "views" : "tables", n.name}};
    n.kind = relation_kind_of(kind);
    n.qualified = qualified_name(r.text("schema"), n.name);
    n.detail = r.text("schema");
    if (real_reltuples(f)) n.approx_rows = approx_rows_text(r.opt("reltuples"));
    n.has_children = true;
    out.push_back(std::move(n));
  }
  co_return out;
}

}  // namespace qv::driver::postgres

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
    "pg_catalog.pg_namespace nsp on nsp.oid = cls.relnamespace where nsp.nspname = $1 ) x join "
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
      t->indexes.back().columns.push_back(r.text("column_name"));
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

CatalogAnswer<DumpPlan> read_dump_plan(CatalogRunner run, ObjectPath node) {
  const auto& p = node.value;
  std::vector<std::pair<std::string, std::string>> tables;
  if (p.size() == 4) {
    tables.emplace_back(p[1], p[3]);
  } else if (p.size() == 2) {
    auto rows =
        co_await run(stmt("select n.nspname, c.relname from pg_catalog.pg_class c join pg_catalog.pg_namespace "
                          "n on n.oid = c.relnamespace where n.nspname = $1 and c.relkind = 'r' order by "
                          "c.relname",
                          p[1]));
    if (!rows) co_return err(rows.error());
    for (std::size_t i = 0; i < rows->rows.size(); ++i) tables.emplace_back(p[1], RowView{&*rows, i}.text("relname"));
  } else if (p.size() == 1) {
    auto rows =
        co_await run(stmt("select n.nspname, c.relname from pg_catalog.pg_class c join pg_catalog.pg_namespace "
                          "n on n.oid = c.relnamespace where c.relkind = 'r' and n.nspname <> "
                          "'information_schema' and n.nspname not like 'pg\\_%' order by n.nspname, c.relname"));
    if (!rows) co_return err(rows.error());
    for (std::size_t i = 0; i < rows->rows.size(); ++i) {
      RowView r{&*rows, i};
      tables.emplace_back(r.text("nspname"), r.text("relname"));
    }
  } else {
    co_return err(AppError::internal(std::string(kDumpNeedsTableDatabase)));
  }
  DumpPlan plan;
  for (const auto& [schema, table] : tables) {
    auto cols = co_await run(stmt(
        "select a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod) as rendered, a.attnotnull from "
        "pg_catalog.pg_attribute a join pg_catalog.pg_class c on c.oid = a.attrelid join pg_catalog.pg_namespace n "
        "on n.oid = c.relnamespace where n.nspname = $1 and c.relname = $2 and c.relkind = 'r' and a.attnum > 0 and "
        "not a.attisdropped and a.attgenerated = '' and a.attidentity = '' order by a.attnum",
        schema, table));
    if (!cols) co_return err(cols.error());
    std::vector<std::string> lines, names;
    for (std::size_t i = 0; i < cols->rows.size(); ++i) {
      RowView r{&*cols, i};
      auto rendered = r.opt("rendered");
      if (!rendered) continue;
      auto quoted = quote_identifier(r.text("attname"));
      names.push_back(quoted);
      lines.push_back("  " + quoted + " " + *rendered + (r.flag("attnotnull") ? " not null" : ""));
    }
    if (names.empty()) {
      auto exists =
          co_await run(stmt("select 1 from pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = "
                            "c.relnamespace where n.nspname = $1 and c.relname = $2 and c.relkind = 'r'",
                            schema, table));
      if (!exists) co_return err(exists.error());
      co_return err(AppError::internal(exists->rows.empty() ? "there is no table of that name here"
                                                            : "that object has no column a dump could write"));
    }
    // A key over an identity or generated column names a column the create
    // statement leaves out, and would make that statement fail: it is left out.
    auto key = co_await run(stmt(
        "select pg_catalog.pg_get_constraintdef(con.oid) as def, not exists (select 1 from pg_catalog.pg_attribute "
        "a where a.attrelid = con.conrelid and a.attnum = any (con.conkey) and (a.attgenerated <> '' or "
        "a.attidentity <> '')) as dumped from pg_catalog.pg_constraint con join pg_catalog.pg_class c on c.oid = "
        "con.conrelid join pg_catalog.pg_namespace n on n.oid = c.relnamespace where n.nspname = $1 and c.relname "
        "= $2 and con.contype = 'p'",
        schema, table));
    if (!key) co_return err(key.error());
    if (!key->rows.empty() && RowView{&*key, 0}.flag("dumped"))
      if (auto def = RowView{&*key, 0}.opt("def")) lines.push_back("  " + *def);
    auto qualified = qualified_name(schema, table);
    std::string create = "create table " + qualified + " (\n";
    for (std::size_t i = 0; i < lines.size(); ++i) create += (i ? ",\n" : "") + lines[i];
    create += "\n)";
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) list += (i ? ", " : "") + names[i];
    DumpRelation rel;
    rel.path = ObjectPath{{p[0], schema, "tables", table}};
    rel.relation = qualified;
    rel.create_sql = std::move(create);
    rel.name = qualified;  // the create statement is qualified, so are its rows
    rel.columns = names;
    rel.qualified = qualified;
    rel.select = "select " + list + " from " + qualified;
    plan.relations.push_back(std::move(rel));
  }
  if (plan.relations.empty()) co_return err(AppError::internal(std::string(kThereNoTableHere)));
  plan.setup = {"set standard_conforming_strings = on", "set datestyle = 'ISO, MDY'"};
  co_return plan;
}

}  // namespace qv::driver::postgres
