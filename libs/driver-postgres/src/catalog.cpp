// The object tree: one level of it, the column batch of a schema, and the
// search, each read over a CatalogRunner; the catalogue's statements sent
// over libpq.
#include "catalog_rows.h"
#include "connection.h"
#include "qv/driver-postgres/catalog.h"
#include "qv/driver-postgres/messages.h"
#include "qv/driver/sql_names.h"
#include <map>

namespace qv::driver::postgres {

using F = PostgresFlavour;
using K = NodeKind;

namespace {

template <class T>
using Ans = CatalogAnswer<T>;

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

namespace {
boost::asio::awaitable<Result<CatalogRows, AppError>> run_on(PGconn* c, CatalogStatement s) {
  std::vector<pq::Param> params(s.params.begin(), s.params.end());
  auto r = co_await pq::exec(c, s.text, params);
  if (!r.ok()) co_return err(r.error());
  CatalogRows out;
  PGresult* res = r->get();
  const int width = PQnfields(res);
  for (int j = 0; j < width; ++j) out.columns.emplace_back(PQfname(res, j));
  for (int i = 0; i < PQntuples(res); ++i) {
    std::vector<std::optional<std::string>> row;
    row.reserve(width);
    for (int j = 0; j < width; ++j) row.push_back(pq::cell(res, i, j));
    out.rows.push_back(std::move(row));
  }
  co_return out;
}
}  // namespace

std::optional<CatalogRunner> catalog_runner(DriverConnection& connection) {
  auto* pg = dynamic_cast<PostgresConnection*>(&connection);
  if (!pg || !pg->raw()) return std::nullopt;
  PGconn* c = pg->raw();
  return CatalogRunner([c](CatalogStatement s) { return run_on(c, std::move(s)); });
}

Answer<std::vector<TreeNode>> PostgresConnection::children(ObjectPath path, bool include_system) {
  QV_CATALOG_RUNNER(run);
  co_return co_await read_tree_level(std::move(*run), flavour_, std::move(path), include_system);
}
Answer<std::vector<OutlineRelation>> PostgresConnection::outline(ObjectPath schema) {
  QV_CATALOG_RUNNER(run);
  co_return co_await read_column_batch(std::move(*run), flavour_, std::move(schema));
}
Answer<std::vector<TreeNode>> PostgresConnection::search(std::string needle, std::uint32_t limit) {
  QV_CATALOG_RUNNER(run);
  co_return co_await search_relations(std::move(*run), flavour_, std::move(needle), limit);
}

}  // namespace qv::driver::postgres
