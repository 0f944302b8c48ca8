// The catalogue's statements by flavour and its pure pieces.
#include <cmath>

#include "qv/driver-postgres/catalog.h"
#include "qv/driver/sql_names.h"

namespace qv::driver::postgres {

using F = PostgresFlavour;
using K = NodeKind;

namespace {
std::string fill(std::string text, std::initializer_list<std::string_view> pieces) {
  std::size_t from = 0;
  for (auto piece : pieces) {
    auto at = text.find("{}", from);
    if (at == std::string::npos) break;
    text.replace(at, 2, piece);
    from = at + piece.size();
  }
  return text;
}
bool one_of(F f, std::initializer_list<F> set) {
  for (F x : set)
    if (x == f) return true;
  return false;
}
TreeNode section(const ObjectPath& parent, K kind, std::string_view word) {
  TreeNode n;
  n.path = parent;
  n.path.value.emplace_back(word);
  n.kind = kind;
  n.has_children = true;
  return n;
}
struct Section {
  K kind;
  std::string_view word;
};
std::vector<TreeNode> sections(const ObjectPath& parent, F f, std::initializer_list<Section> list) {
  std::vector<TreeNode> out;
  for (const auto& s : list)
    if (!flavour_lacks(f, s.kind)) out.push_back(section(parent, s.kind, s.word));
  return out;
}
bool one_of_kind(K k, std::initializer_list<K> set) {
  for (K x : set)
    if (x == k) return true;
  return false;
}
constexpr std::string_view kRelationOid =
    "(select c.oid from pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = c.relnamespace where "
    "n.nspname = $1 and c.relname = $2)";
}  // namespace

std::optional<std::string> CatalogRows::get(std::size_t row, std::string_view column) const {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == column) return row < rows.size() ? rows[row][i] : std::nullopt;
  return std::nullopt;
}

bool flavour_lacks(F f, K kind) {
  switch (f) {
    case F::materialize:
      return one_of_kind(kind, {K::ForeignServers, K::Triggers, K::Routines, K::Sequences, K::Grants});
    case F::greptimedb:
      return one_of_kind(kind,
                         {K::Tablespaces, K::Triggers, K::Indexes, K::Routines, K::Sequences, K::Types, K::Grants});
    case F::cratedb:
      return one_of_kind(kind, {K::ForeignServers, K::Extensions, K::Tablespaces, K::Triggers, K::Indexes, K::Routines,
                                K::Sequences, K::Types, K::Grants});
    case F::cockroachdb: return one_of_kind(kind, {K::Tablespaces, K::Triggers});
    default: return false;
  }
}

std::vector<TreeNode> database_sections(const ObjectPath& p, F f) {
  return sections(p, f,
                  {{K::Roles, "roles"},
                   {K::Extensions, "extensions"},
                   {K::Tablespaces, "tablespaces"},
                   {K::ForeignServers, "foreignServers"}});
}
std::vector<TreeNode> schema_sections(const ObjectPath& p, F f) {
  return sections(p, f,
                  {{K::Tables, "tables"},
                   {K::Views, "views"},
                   {K::Routines, "routines"},
                   {K::Sequences, "sequences"},
                   {K::Types, "types"}});
}
std::vector<TreeNode> grants_section(const ObjectPath& p, F f) { return sections(p, f, {{K::Grants, "grants"}}); }

std::optional<std::uint64_t> approx_rows_text(std::optional<std::string> reltuples) {
  if (!reltuples) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(reltuples->c_str(), &end);
  if (end == reltuples->c_str() || !(v >= 0)) return std::nullopt;
  return static_cast<std::uint64_t>(std::llround(v));
}

std::string database_statement(F f) {
  bool shared = !one_of(f, {F::materialize, F::cratedb, F::redshift});
  return fill(
      "select d.datname, pg_catalog.pg_encoding_to_char(d.encoding) as encoding, {} as comment from "
      "pg_catalog.pg_database d where d.datname = pg_catalog.current_database()",
      {shared ? "pg_catalog.shobj_description(d.oid, 'pg_database')" : "null::text"});
}

std::string schemas_statement(bool system) {
  return fill(
      "select n.nspname, pg_catalog.obj_description(n.oid, 'pg_namespace') as comment, "
      "pg_catalog.has_schema_privilege(n.oid, 'USAGE') as usable, (n.nspname = current_user or n.nspname "
      "= 'public') as is_default from pg_catalog.pg_namespace n where {} order by n.nspname",
      {system ? "n.nspname not like 'pg\\_temp\\_%' and n.nspname not like 'pg\\_toast\\_temp\\_%'"
              : "n.nspname <> 'information_schema' and n.nspname not like 'pg\\_%'"});
}

std::string column_select_list(F f) {
  std::string_view key = flavour_lacks(f, K::Indexes)
                             ? "false"
                             : "exists (select 1 from pg_catalog.pg_index i where i.indrelid = a.attrelid and "
                               "i.indisprimary and a.attnum = any(i.indkey::int2[]))";
  bool old = one_of(f, {F::opengauss, F::greenplum, F::redshift});
  return fill(
      "a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod) as rendered, a.attnotnull, {} as "
      "in_primary_key, {} as identity, {} as generated, pg_catalog.pg_get_expr(d.adbin, d.adrelid) as "
      "default_expr, pg_catalog.col_description(a.attrelid, a.attnum) as comment",
      {key, old ? "''::text" : "a.attidentity::text", old ? "''::text" : "a.attgenerated::text"});
}

std::string columns_statement(F f) {
  return "select " + column_select_list(f) +
         " from pg_catalog.pg_attribute a left join pg_catalog.pg_attrdef d on d.adrelid = a.attrelid and d.adnum "
         "= a.attnum where a.attrelid = " +
         std::string(kRelationOid) + " and a.attnum > 0 and not a.attisdropped order by a.attnum";
}

std::string column_batch_statement(F f) {
  return "select c.relname, c.relkind::text as kind, " + column_select_list(f) +
         " from pg_catalog.pg_attribute a left join pg_catalog.pg_attrdef d on d.adrelid = a.attrelid and d.adnum "
         "= a.attnum join pg_catalog.pg_class c on c.oid = a.attrelid join pg_catalog.pg_namespace n on n.oid = "
         "c.relnamespace where n.nspname = $1 and c.relkind in ('r', 'p', 'v', 'm', 'f') and a.attnum > 0 and not "
         "a.attisdropped order by c.relname, a.attnum";
}

std::string indexes_statement(F f) {
  return fill(
      "select ic.relname, i.indisunique, i.indisprimary, {}, i.indisvalid, "
      "pg_catalog.pg_get_indexdef(i.indexrelid) as definition, pg_catalog.obj_description(i.indexrelid, "
      "'pg_class') as comment from pg_catalog.pg_index i join pg_catalog.pg_class ic on ic.oid = "
      "i.indexrelid where i.indrelid = {} order by i.indisprimary desc, ic.relname",
      {one_of(f, {F::materialize, F::redshift}) ? "false as indisexclusion" : "i.indisexclusion", kRelationOid});
}

std::string constraints_statement() {
  return fill(
      "select con.conname, con.contype::text as kind, con.convalidated, "
      "pg_catalog.pg_get_constraintdef(con.oid, true) as definition, pg_catalog.obj_description(con.oid, "
      "'pg_constraint') as comment from pg_catalog.pg_constraint con where con.conrelid = {} order by "
      "con.contype, con.conname",
      {kRelationOid});
}

std::string triggers_statement() {
  return fill(
      "select t.tgname, pg_catalog.pg_get_triggerdef(t.oid, true) as definition, t.tgenabled::text as "
      "enabled, pg_catalog.obj_description(t.oid, 'pg_trigger') as comment from pg_catalog.pg_trigger t "
      "where t.tgrelid = {} and not t.tgisinternal order by t.tgname",
      {kRelationOid});
}

std::string partitions_statement() {
  return fill(
      "select child.relname, child_schema.nspname as schema, pg_catalog.pg_get_expr(child.relpartbound, "
      "child.oid, true) as bound, child.reltuples::double precision as reltuples, "
      "pg_catalog.obj_description(child.oid, 'pg_class') as comment from pg_catalog.pg_inherits inh join "
      "pg_catalog.pg_class child on child.oid = inh.inhrelid join pg_catalog.pg_namespace child_schema on "
      "child_schema.oid = child.relnamespace where inh.inhparent = {} order by child.relname",
      {kRelationOid});
}

std::string routines_statement(F f) {
  return fill(
      "select p.proname, {} as kind, pg_catalog.pg_get_function_identity_arguments(p.oid) as "
      "identity_args, pg_catalog.pg_get_function_arguments(p.oid) as args, "
      "pg_catalog.pg_get_function_result(p.oid) as returns, pg_catalog.obj_description(p.oid, 'pg_proc') "
      "as comment, pg_catalog.has_function_privilege(p.oid, 'EXECUTE') as can_execute, exists ( select 1 "
      "from pg_catalog.pg_depend d where d.objid = p.oid and d.classid = 'pg_catalog.pg_proc'::regclass "
      "and d.deptype = 'e' ) as from_extension from pg_catalog.pg_proc p join pg_catalog.pg_namespace n on "
      "n.oid = p.pronamespace where n.nspname = $1 order by p.proname, p.oid",
      {one_of(f, {F::greenplum, F::materialize, F::redshift})
           ? "case when p.proisagg then 'a' when p.proiswindow then 'w' else 'f' end"
           : "p.prokind::text"});
}

std::string relations_statement(F f, bool views) {
  bool old = one_of(f, {F::opengauss, F::greenplum, F::redshift});
  return fill(
      "select c.relname, c.relkind::text as kind, c.reltuples::double precision as reltuples, {}, "
      "c.relpersistence::text as persistence, {}, {}, pg_catalog.obj_description(c.oid, 'pg_class') as "
      "comment, pg_catalog.has_table_privilege(c.oid, 'SELECT') as can_select, owned.objid is not null as "
      "from_extension from pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = c.relnamespace "
      "left join ( select distinct d.objid from pg_catalog.pg_depend d where d.classid = "
      "'pg_catalog.pg_class'::regclass and d.deptype = 'e' ) owned on owned.objid = c.oid where n.nspname "
      "= $1 and c.relkind in {} order by c.relname",
      {old ? "false as relispartition" : "c.relispartition", old ? "false as relrowsecurity" : "c.relrowsecurity",
       old ? "false as relforcerowsecurity" : "c.relforcerowsecurity", views ? "('v', 'm')" : "('r', 'p', 'f')"});
}

std::string relation_kind_statement() {
  return "select c.relkind::text as kind from pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = "
         "c.relnamespace where n.nspname = $1 and c.relname = $2";
}

std::string roles_statement(F f) {
  bool no_bypass = one_of(f, {F::opengauss, F::greenplum, F::redshift});
  bool no_comment = one_of(f, {F::materialize, F::cratedb, F::redshift});
  return fill(
      "select r.rolname, r.rolsuper, r.rolcanlogin, {}, r.rolreplication, {} as comment from "
      "pg_catalog.pg_roles r order by r.rolname",
      {no_bypass ? "false as rolbypassrls" : "r.rolbypassrls",
       no_comment ? "null::text" : "pg_catalog.shobj_description(r.oid, 'pg_authid')"});
}

std::string grants_statement(F f) {
  if (one_of(f, {F::materialize, F::greptimedb, F::cratedb, F::cockroachdb}))
    return "select p.table_schema::text as table_schema, p.table_name::text as table_name, p.privilege_type::text "
           "as privilege_type, p.is_grantable = 'YES' as is_grantable from information_schema.table_privileges p "
           "where p.grantee = $1 order by 1, 2, 3";
  return "select n.nspname as table_schema, x.relname as table_name, (x.a).privilege_type as privilege_type, "
         "(x.a).is_grantable as is_grantable from (select c.relnamespace, c.relname, "
         "pg_catalog.aclexplode(c.relacl) as a from pg_catalog.pg_class c) x join pg_catalog.pg_namespace n on "
         "n.oid = x.relnamespace join pg_catalog.pg_roles g on g.oid = (x.a).grantee where g.rolname = $1 order "
         "by 1, 2, 3";
}

std::string extensions_statement() {
  return "select e.extname, e.extversion, pg_catalog.obj_description(e.oid, 'pg_extension') as comment from "
         "pg_catalog.pg_extension e order by e.extname";
}

std::string tablespaces_statement(F f) {
  return fill(
      "select t.spcname, pg_catalog.pg_tablespace_location(t.oid) as location, {} as comment from "
      "pg_catalog.pg_tablespace t order by t.spcname",
      {one_of(f, {F::materialize, F::cratedb, F::redshift}) ? "null::text"
                                                            : "pg_catalog.shobj_description(t.oid, 'pg_tablespace')"});
}

std::string foreign_servers_statement() {
  return "select s.srvname, w.fdwname, pg_catalog.obj_description(s.oid, 'pg_foreign_server') as comment from "
         "pg_catalog.pg_foreign_server s join pg_catalog.pg_foreign_data_wrapper w on w.oid = s.srvfdw order by "
         "s.srvname";
}

std::string sequences_statement(F f) {
  if (one_of(f, {F::postgres, F::yugabyte, F::cockroachdb}))
    return "select s.sequencename, s.data_type::text as data_type, s.start_value, s.increment_by, s.min_value, "
           "s.max_value, s.last_value, s.cycle, pg_catalog.obj_description(c.oid, 'pg_class') as comment from "
           "pg_catalog.pg_sequences s join pg_catalog.pg_class c on c.relname = s.sequencename join "
           "pg_catalog.pg_namespace n on n.oid = c.relnamespace and n.nspname = s.schemaname where s.schemaname = "
           "$1 and c.relkind = 'S' order by s.sequencename";
  return "select s.sequence_name::text as sequencename, s.data_type::text as data_type, s.start_value::bigint as "
         "start_value, s.increment::bigint as increment_by, s.minimum_value::bigint as min_value, "
         "s.maximum_value::bigint as max_value, null::bigint as last_value, s.cycle_option = 'YES' as cycle, "
         "pg_catalog.obj_description(c.oid, 'pg_class') as comment from information_schema.sequences s join "
         "pg_catalog.pg_namespace n on n.nspname = s.sequence_schema join pg_catalog.pg_class c on "
         "c.relnamespace = n.oid and c.relname = s.sequence_name and c.relkind = 'S' where s.sequence_schema = $1 "
         "order by s.sequence_name";
}

std::string types_statement() {
  return "select t.typname, t.typtype::text as kind, case t.typtype when 'e' then (select "
         "string_agg(e.enumlabel, ', ' order by e.enumsortorder) from pg_catalog.pg_enum e where e.enumtypid = "
         "t.oid) when 'c' then (select string_agg(a.attname || ' ' || pg_catalog.format_type(a.atttypid, "
         "a.atttypmod), ', ' order by a.attnum) from pg_catalog.pg_attribute a where a.attrelid = t.typrelid and "
         "a.attnum > 0 and not a.attisdropped) when 'd' then pg_catalog.format_type(t.typbasetype, t.typtypmod) "
         "end as shape, pg_catalog.obj_description(t.oid, 'pg_type') as comment from pg_catalog.pg_type t join "
         "pg_catalog.pg_namespace n on n.oid = t.typnamespace where n.nspname = $1\n"
         "-- A relation's own composite type. The relation is already in this tree.\n"
         "and (t.typrelid = 0 or (select c.relkind from pg_catalog.pg_class c where c.oid = t.typrelid) = 'c')\n"
         "-- The `_name` array every type is given.\n"
         "and t.typcategory <> 'A'\n"
         "-- The multirange every range type is given.\n"
         "and t.typtype <> 'm' order by t.typname";
}

std::string search_statement() {
  return "select n.nspname::text as schema, c.relname::text as name, c.relkind::text as relkind, "
         "c.reltuples::double precision as reltuples, pg_catalog.current_database()::text as database from "
         "pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = c.relnamespace where c.relkind in ('r', "
         "'p', 'v', 'm', 'f') and n.nspname not like 'pg\\_%' and n.nspname <> 'information_schema' and "
         "c.relname ilike '%' || $1 || '%' order by n.nspname, c.relname limit $2";
}

std::string like_pattern(std::string_view needle) {
  std::string out;
  for (char c : needle) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

std::string usages_statement(F f) {
  std::string views =
      f == F::materialize
          ? "select case dep.relkind when 'm' then 'materializedView' else 'view' end as kind, n.nspname, "
            "dep.relname as name, a.attname as colname, null::text as owner, d.refobjsubid from pg_catalog.pg_depend "
            "d join target on target.oid = d.refobjid join pg_catalog.pg_class dep on dep.oid = d.objid and "
            "dep.relkind in ('v', 'm') join pg_catalog.pg_namespace n on n.oid = dep.relnamespace left join "
            "pg_catalog.pg_attribute a on a.attrelid = d.refobjid and a.attnum = d.refobjsubid"
          : "select case dep.relkind when 'm' then 'materializedView' else 'view' end as kind, n.nspname, "
            "dep.relname as name, a.attname as colname, null::text as owner, d.refobjsubid from pg_catalog.pg_depend "
            "d join target on target.oid = d.refobjid join pg_catalog.pg_rewrite r on r.oid = d.objid join "
            "pg_catalog.pg_class dep on dep.oid = r.ev_class join pg_catalog.pg_namespace n on n.oid = "
            "dep.relnamespace left join pg_catalog.pg_attribute a on a.attrelid = d.refobjid and a.attnum = "
            "d.refobjsubid where d.refclassid = 'pg_catalog.pg_class'::regclass and d.classid = "
            "'pg_catalog.pg_rewrite'::regclass and dep.oid <> d.refobjid";
  std::string routines;
  if (!flavour_lacks(f, K::Routines))
    routines = fill(
        "union all select {}, n.nspname, p.proname || '(' || pg_catalog.pg_get_function_identity_arguments(p.oid) "
        "|| ')', a.attname, null, d.refobjsubid from pg_catalog.pg_depend d join target on target.oid = d.refobjid "
        "join pg_catalog.pg_proc p on p.oid = d.objid join pg_catalog.pg_namespace n on n.oid = p.pronamespace left "
        "join pg_catalog.pg_attribute a on a.attrelid = d.refobjid and a.attnum = d.refobjsubid where d.refclassid "
        "= 'pg_catalog.pg_class'::regclass and d.classid = 'pg_catalog.pg_proc'::regclass",
        {one_of(f, {F::greenplum, F::redshift})
             ? "case when p.proisagg then 'aggregate' else 'function' end"
             : "case p.prokind when 'p' then 'procedure' when 'a' then 'aggregate' else 'function' end"});
  return fill(
      "with target as ( select c.oid from pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = "
      "c.relnamespace where n.nspname = $1 and c.relname = $2 ) select kind, nspname, name, colname, owner from ( "
      "{} {} union all select 'constraint', n.nspname, c.conname, a.attname, t.relname, d.refobjsubid from "
      "pg_catalog.pg_depend d join target on target.oid = d.refobjid join pg_catalog.pg_constraint c on c.oid = "
      "d.objid join pg_catalog.pg_class t on t.oid = c.conrelid join pg_catalog.pg_namespace n on n.oid = "
      "t.relnamespace left join pg_catalog.pg_attribute a on a.attrelid = d.refobjid and a.attnum = d.refobjsubid "
      "where d.refclassid = 'pg_catalog.pg_class'::regclass and d.classid = 'pg_catalog.pg_constraint'::regclass "
      "and c.conrelid <> d.refobjid ) found where $3::text is null or found.colname = $3 or found.refobjsubid = 0 "
      "order by kind, nspname, name",
      {views, routines});
}

std::string type_members_statement() {
  return "with t as ( select ty.oid, ty.typtype, ty.typrelid from pg_catalog.pg_type ty join "
         "pg_catalog.pg_namespace n on n.oid = ty.typnamespace where n.nspname = $1 and ty.typname = $2) select "
         "e.enumlabel::text as member, e.enumsortorder::float8 as place from t join pg_catalog.pg_enum e on "
         "e.enumtypid = t.oid where t.typtype = 'e' union all select a.attname::text, a.attnum::float8 from t join "
         "pg_catalog.pg_attribute a on a.attrelid = t.typrelid where t.typtype = 'c' and a.attnum > 0 and not "
         "a.attisdropped order by place";
}

std::string sequence_summary(const SequenceFacts& s) {
  std::string out = "start " + std::to_string(s.start) + ", by " + std::to_string(s.increment);
  if (s.data_type != "bigint") out += ", " + s.data_type;
  std::int64_t lo = INT64_MIN, hi = INT64_MAX;
  if (s.data_type == "smallint") lo = -32768, hi = 32767;
  else if (s.data_type == "integer") lo = -2147483648LL, hi = 2147483647;
  std::int64_t dmin = s.increment >= 1 ? 1 : lo;
  std::int64_t dmax = s.increment >= 1 ? hi : -1;
  if (s.min != dmin) out += ", min " + std::to_string(s.min);
  if (s.max != dmax) out += ", max " + std::to_string(s.max);
  if (s.last) out += ", last " + std::to_string(*s.last);
  if (s.cycle) out += ", cycles";
  return out;
}

std::optional<std::string> type_summary(std::string_view kind, std::optional<std::string> shape) {
  if (kind == "b") return "base type";
  if (kind == "c" || kind == "e") {
    if (!shape || shape->empty()) return std::nullopt;
    return shape;
  }
  if (kind == "d") return shape ? "domain over " + *shape : std::string("domain");
  if (kind == "r") return "range";
  return "type " + std::string(kind);
}

}  // namespace qv::driver::postgres
