// The catalogue statements of every product held to their expected texts, and
// run on PostgreSQL 15 with each product's flavour forced wherever the text is
// valid there.
#include <regex>

#include "pg_harness.h"

namespace qv::catalog::pgtesting {
namespace {

using namespace driver::postgres;

constexpr F kAll[] = {F::postgres, F::opengauss, F::greenplum, F::materialize, F::greptimedb,
                      F::yugabyte, F::cratedb,   F::redshift,  F::cockroachdb};

bool in(F f, std::initializer_list<F> set) {
  for (F x : set)
    if (x == f) return true;
  return false;
}

// Blanks and line breaks collapse to one blank; comment lines are dropped.
std::string flat(std::string s) {
  s = std::regex_replace(s, std::regex("--[^\n]*\n"), " ");
  s = std::regex_replace(s, std::regex("\\s+"), " ");
  if (!s.empty() && s.front() == ' ') s.erase(0, 1);
  if (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string fill(std::string text, std::initializer_list<std::string> pieces) {
  for (const auto& p : pieces) {
    auto at = text.find("{}");
    if (at == std::string::npos) break;
    text.replace(at, 2, p);
  }
  return text;
}

const std::string kRelation =
    "(select c.oid from pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = "
    "c.relnamespace where "
    "n.nspname = $1 and c.relname = $2)";

std::string select_list(F f) {
  bool old = in(f, {F::opengauss, F::greenplum, F::redshift});
  return fill(
      "a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod) as rendered, a.attnotnull, {} as "
      "in_primary_key, "
      "{} as identity, {} as generated, pg_catalog.pg_get_expr(d.adbin, d.adrelid) as "
      "default_expr, "
      "pg_catalog.col_description(a.attrelid, a.attnum) as comment",
      {in(f, {F::greptimedb, F::cratedb}) ? "false"
                                          : "exists (select 1 from pg_catalog.pg_index i where i.indrelid = "
                                            "a.attrelid and i.indisprimary and a.attnum = any(i.indkey::int2[]))",
       old ? "''::text" : "a.attidentity::text", old ? "''::text" : "a.attgenerated::text"});
}

struct Expected {
  std::string what;
  std::string (*actual)(F);
  std::string (*want)(F);
};

const Expected kByFlavour[] = {
    {"database", database_statement,
     [](F f) {
       return fill(
           "select d.datname, pg_catalog.pg_encoding_to_char(d.encoding) as encoding, {} as "
           "comment from "
           "pg_catalog.pg_database d where d.datname = pg_catalog.current_database()",
           {in(f, {F::materialize, F::cratedb, F::redshift}) ? "null::text"
                                                             : "pg_catalog.shobj_description(d.oid, "
                                                               "'pg_database')"});
     }},
    {"column select list", column_select_list, select_list},
    {"columns", columns_statement,
     [](F f) {
       return "select " + select_list(f) +
              " from pg_catalog.pg_attribute a left join pg_catalog.pg_attrdef d on d.adrelid = "
              "a.attrelid and "
              "d.adnum = a.attnum where a.attrelid = " +
              kRelation + " and a.attnum > 0 and not a.attisdropped order by a.attnum";
     }},
    {"column batch", column_batch_statement,
     [](F f) {
       return "select c.relname, c.relkind::text as kind, " + select_list(f) +
              " from pg_catalog.pg_attribute a left join pg_catalog.pg_attrdef d on d.adrelid = "
              "a.attrelid and "
              "d.adnum = a.attnum join pg_catalog.pg_class c on c.oid = a.attrelid join "
              "pg_catalog.pg_namespace n "
              "on n.oid = c.relnamespace where n.nspname = $1 and c.relkind in ('r', 'p', 'v', "
              "'m', 'f') and "
              "a.attnum > 0 and not a.attisdropped order by c.relname, a.attnum";
     }},
    {"indexes", indexes_statement,
     [](F f) {
       return fill(
           "select ic.relname, i.indisunique, i.indisprimary, {}, i.indisvalid, "
           "pg_catalog.pg_get_indexdef(i.indexrelid) as definition, "
           "pg_catalog.obj_description(i.indexrelid, 'pg_class') as comment from "
           "pg_catalog.pg_index i join "
           "pg_catalog.pg_class ic on ic.oid = i.indexrelid where i.indrelid = {} order by "
           "i.indisprimary "
           "desc, ic.relname",
           {in(f, {F::materialize, F::redshift}) ? "false as indisexclusion" : "i.indisexclusion", kRelation});
     }},
    {"routines", routines_statement,
     [](F f) {
       return fill(
           "select p.proname, {} as kind, pg_catalog.pg_get_function_identity_arguments(p.oid) as "
           "identity_args, pg_catalog.pg_get_function_arguments(p.oid) as args, "
           "pg_catalog.pg_get_function_result(p.oid) as returns, pg_catalog.obj_description(p.oid, "
           "'pg_proc') as comment, pg_catalog.has_function_privilege(p.oid, 'EXECUTE') as "
           "can_execute, "
           "exists ( select 1 from pg_catalog.pg_depend d where d.objid = p.oid and d.classid = "
           "'pg_catalog.pg_proc'::regclass and d.deptype = 'e' ) as from_extension from "
           "pg_catalog.pg_proc "
           "p join pg_catalog.pg_namespace n on n.oid = p.pronamespace where n.nspname = $1 order "
           "by "
           "p.proname, p.oid",
           {in(f, {F::greenplum, F::materialize, F::redshift})
                ? "case when p.proisagg then 'a' when p.proiswindow then 'w' else 'f' end"
                : "p.prokind::text"});
     }},
    {"tables", [](F f) { return relations_statement(f, false); },
     [](F f) {
       bool old = in(f, {F::opengauss, F::greenplum, F::redshift});
       return fill(
           "select c.relname, c.relkind::text as kind, c.reltuples::double precision as reltuples, "
           "{}, "
           "c.relpersistence::text as persistence, {}, {}, pg_catalog.obj_description(c.oid, "
           "'pg_class') as "
           "comment, pg_catalog.has_table_privilege(c.oid, 'SELECT') as can_select, owned.objid is "
           "not null as "
           "from_extension from pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = "
           "c.relnamespace left "
           "join ( select distinct d.objid from pg_catalog.pg_depend d where d.classid = "
           "'pg_catalog.pg_class'::regclass and d.deptype = 'e' ) owned on owned.objid = c.oid "
           "where n.nspname = $1 "
           "and c.relkind in ('r', 'p', 'f') order by c.relname",
           {old ? "false as relispartition" : "c.relispartition", old ? "false as relrowsecurity" : "c.relrowsecurity",
            old ? "false as relforcerowsecurity" : "c.relforcerowsecurity"});
     }},
    {"roles", roles_statement,
     [](F f) {
       return fill(
           "select r.rolname, r.rolsuper, r.rolcanlogin, {}, r.rolreplication, {} as comment from "
           "pg_catalog.pg_roles r order by r.rolname",
           {in(f, {F::opengauss, F::greenplum, F::redshift}) ? "false as rolbypassrls" : "r.rolbypassrls",
            in(f, {F::materialize, F::cratedb, F::redshift}) ? "null::text"
                                                             : "pg_catalog.shobj_description(r.oid, "
                                                               "'pg_authid')"});
     }},
    {"grants", grants_statement,
     [](F f) -> std::string {
       if (in(f, {F::materialize, F::greptimedb, F::cratedb, F::cockroachdb}))
         return "select p.table_schema::text as table_schema, p.table_name::text as table_name, "
                "p.privilege_type::text as privilege_type, p.is_grantable = 'YES' as is_grantable "
                "from "
                "information_schema.table_privileges p where p.grantee = $1 order by 1, 2, 3";
       return "select n.nspname as table_schema, x.relname as table_name, (x.a).privilege_type as "
              "privilege_type, "
              "(x.a).is_grantable as is_grantable from (select c.relnamespace, c.relname, "
              "pg_catalog.aclexplode(c.relacl) as a from pg_catalog.pg_class c) x join "
              "pg_catalog.pg_namespace n on "
              "n.oid = x.relnamespace join pg_catalog.pg_roles g on g.oid = (x.a).grantee where "
              "g.rolname = $1 "
              "order by 1, 2, 3";
     }},
    {"tablespaces", tablespaces_statement,
     [](F f) {
       return fill(
           "select t.spcname, pg_catalog.pg_tablespace_location(t.oid) as location, {} as comment "
           "from "
           "pg_catalog.pg_tablespace t order by t.spcname",
           {in(f, {F::materialize, F::cratedb, F::redshift}) ? "null::text"
                                                             : "pg_catalog.shobj_description(t.oid, "
                                                               "'pg_tablespace')"});
     }},
    {"sequences", sequences_statement,
     [](F f) -> std::string {
       if (in(f, {F::postgres, F::yugabyte, F::cockroachdb}))
         return "select s.sequencename, s.data_type::text as data_type, s.start_value, "
                "s.increment_by, s.min_value, "
                "s.max_value, s.last_value, s.cycle, pg_catalog.obj_description(c.oid, 'pg_class') "
                "as comment from "
                "pg_catalog.pg_sequences s join pg_catalog.pg_class c on c.relname = "
                "s.sequencename join "
                "pg_catalog.pg_namespace n on n.oid = c.relnamespace and n.nspname = s.schemaname "
                "where "
                "s.schemaname = $1 and c.relkind = 'S' order by s.sequencename";
       return "select s.sequence_name::text as sequencename, s.data_type::text as data_type, "
              "s.start_value::bigint "
              "as start_value, s.increment::bigint as increment_by, s.minimum_value::bigint as "
              "min_value, "
              "s.maximum_value::bigint as max_value, null::bigint as last_value, s.cycle_option = "
              "'YES' as cycle, "
              "pg_catalog.obj_description(c.oid, 'pg_class') as comment from "
              "information_schema.sequences s join "
              "pg_catalog.pg_namespace n on n.nspname = s.sequence_schema join pg_catalog.pg_class "
              "c on "
              "c.relnamespace = n.oid and c.relname = s.sequence_name and c.relkind = 'S' where "
              "s.sequence_schema "
              "= $1 order by s.sequence_name";
     }},
};

TEST(PgStatements, EachProductsTextIsTheExpectedOne) {
  for (const auto& e : kByFlavour)
    for (F f : kAll) EXPECT_EQ(flat(e.actual(f)), flat(e.want(f))) << e.what << " on " << flavour_name(f);
  for (F f : kAll)
    EXPECT_EQ(
        flat(relations_statement(f, true)),
        flat(std::regex_replace(flat(relations_statement(f, false)), std::regex("\\('r', 'p', 'f'\\)"), "('v', 'm')")))
        << flavour_name(f);
}

TEST(PgStatements, UsagesAreComposedFromTheProductsPieces) {
  const std::string outer =
      "with target as ( select c.oid from pg_catalog.pg_class c join pg_catalog.pg_namespace n on "
      "n.oid = "
      "c.relnamespace where n.nspname = $1 and c.relname = $2 ) select kind, nspname, name, "
      "colname, owner from ( "
      "{} {} union all select 'constraint', n.nspname, c.conname, a.attname, t.relname, "
      "d.refobjsubid from "
      "pg_catalog.pg_depend d join target on target.oid = d.refobjid join pg_catalog.pg_constraint "
      "c on c.oid = "
      "d.objid join pg_catalog.pg_class t on t.oid = c.conrelid join pg_catalog.pg_namespace n on "
      "n.oid = "
      "t.relnamespace left join pg_catalog.pg_attribute a on a.attrelid = d.refobjid and a.attnum "
      "= d.refobjsubid "
      "where d.refclassid = 'pg_catalog.pg_class'::regclass and d.classid = "
      "'pg_catalog.pg_constraint'::regclass "
      "and c.conrelid <> d.refobjid ) found where $3::text is null or found.colname = $3 or "
      "found.refobjsubid = 0 "
      "order by kind, nspname, name";
  const std::string rewrite =
      "select case dep.relkind when 'm' then 'materializedView' else 'view' end as kind, "
      "n.nspname, dep.relname as "
      "name, a.attname as colname, null::text as owner, d.refobjsubid from pg_catalog.pg_depend d "
      "join target on "
      "target.oid = d.refobjid join pg_catalog.pg_rewrite r on r.oid = d.objid join "
      "pg_catalog.pg_class dep on "
      "dep.oid = r.ev_class join pg_catalog.pg_namespace n on n.oid = dep.relnamespace left join "
      "pg_catalog.pg_attribute a on a.attrelid = d.refobjid and a.attnum = d.refobjsubid where "
      "d.refclassid = "
      "'pg_catalog.pg_class'::regclass and d.classid = 'pg_catalog.pg_rewrite'::regclass and "
      "dep.oid <> d.refobjid";
  const std::string direct =
      "select case dep.relkind when 'm' then 'materializedView' else 'view' end as kind, "
      "n.nspname, dep.relname as "
      "name, a.attname as colname, null::text as owner, d.refobjsubid from pg_catalog.pg_depend d "
      "join target on "
      "target.oid = d.refobjid join pg_catalog.pg_class dep on dep.oid = d.objid and dep.relkind "
      "in ('v', 'm') join "
      "pg_catalog.pg_namespace n on n.oid = dep.relnamespace left join pg_catalog.pg_attribute a "
      "on a.attrelid = "
      "d.refobjid and a.attnum = d.refobjsubid";
  const std::string routines =
      "union all select {}, n.nspname, p.proname || '(' || "
      "pg_catalog.pg_get_function_identity_arguments(p.oid) || "
      "')', a.attname, null, d.refobjsubid from pg_catalog.pg_depend d join target on target.oid = "
      "d.refobjid join "
      "pg_catalog.pg_proc p on p.oid = d.objid join pg_catalog.pg_namespace n on n.oid = "
      "p.pronamespace left join "
      "pg_catalog.pg_attribute a on a.attrelid = d.refobjid and a.attnum = d.refobjsubid where "
      "d.refclassid = "
      "'pg_catalog.pg_class'::regclass and d.classid = 'pg_catalog.pg_proc'::regclass";
  const std::string prokind = "case p.prokind when 'p' then 'procedure' when 'a' then 'aggregate' else 'function' end";
  const std::string proisagg = "case when p.proisagg then 'aggregate' else 'function' end";
  struct Case {
    F flavour;
    std::string views, routines;
  } cases[] = {
      {F::postgres, rewrite, fill(routines, {prokind})},
      {F::opengauss, rewrite, fill(routines, {prokind})},
      {F::yugabyte, rewrite, fill(routines, {prokind})},
      {F::cockroachdb, rewrite, fill(routines, {prokind})},
      {F::greenplum, rewrite, fill(routines, {proisagg})},
      {F::redshift, rewrite, fill(routines, {proisagg})},
      {F::materialize, direct, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(flat(usages_statement(c.flavour)), flat(fill(outer, {c.views, c.routines}))) << flavour_name(c.flavour);
}

TEST(PgStatements, TheTextsEveryProductShares) {
  struct Case {
    std::string what, actual, want;
  } cases[] = {
      {"schemas", schemas_statement(false),
       R"(select n.nspname, pg_catalog.obj_description(n.oid, 'pg_namespace') as comment, pg_catalog.has_schema_privilege(n.oid, 'USAGE') as usable, (n.nspname = current_user or n.nspname = 'public') as is_default from pg_catalog.pg_namespace n where n.nspname <> 'information_schema' and n.nspname not like 'pg\_%' order by n.nspname)"},
      {"schemas with the system's", schemas_statement(true),
       R"(select n.nspname, pg_catalog.obj_description(n.oid, 'pg_namespace') as comment, pg_catalog.has_schema_privilege(n.oid, 'USAGE') as usable, (n.nspname = current_user or n.nspname = 'public') as is_default from pg_catalog.pg_namespace n where n.nspname not like 'pg\_temp\_%' and n.nspname not like 'pg\_toast\_temp\_%' order by n.nspname)"},
      {"constraints", constraints_statement(),
       "select con.conname, con.contype::text as kind, con.convalidated, "
       "pg_catalog.pg_get_constraintdef(con.oid, "
       "true) as definition, pg_catalog.obj_description(con.oid, 'pg_constraint') as comment from "
       "pg_catalog.pg_constraint con where con.conrelid = " +
           kRelation + " order by con.contype, con.conname"},
      {"triggers", triggers_statement(),
       "select t.tgname, pg_catalog.pg_get_triggerdef(t.oid, true) as definition, "
       "t.tgenabled::text as enabled, "
       "pg_catalog.obj_description(t.oid, 'pg_trigger') as comment from pg_catalog.pg_trigger t "
       "where t.tgrelid = " +
           kRelation + " and not t.tgisinternal order by t.tgname"},
      {"partitions", partitions_statement(),
       "select child.relname, child_schema.nspname as schema, "
       "pg_catalog.pg_get_expr(child.relpartbound, child.oid, "
       "true) as bound, child.reltuples::double precision as reltuples, "
       "pg_catalog.obj_description(child.oid, "
       "'pg_class') as comment from pg_catalog.pg_inherits inh join pg_catalog.pg_class child on "
       "child.oid = "
       "inh.inhrelid join pg_catalog.pg_namespace child_schema on child_schema.oid = "
       "child.relnamespace where "
       "inh.inhparent = " +
           kRelation + " order by child.relname"},
      {"relation check", relation_kind_statement(),
       "select c.relkind::text as kind from pg_catalog.pg_class c join pg_catalog.pg_namespace n "
       "on n.oid = "
       "c.relnamespace where n.nspname = $1 and c.relname = $2"},
      {"extensions", extensions_statement(),
       "select e.extname, e.extversion, pg_catalog.obj_description(e.oid, 'pg_extension') as "
       "comment from "
       "pg_catalog.pg_extension e order by e.extname"},
      {"foreign servers", foreign_servers_statement(),
       "select s.srvname, w.fdwname, pg_catalog.obj_description(s.oid, 'pg_foreign_server') as "
       "comment from "
       "pg_catalog.pg_foreign_server s join pg_catalog.pg_foreign_data_wrapper w on w.oid = "
       "s.srvfdw order by "
       "s.srvname"},
      {"types", types_statement(),
       "select t.typname, t.typtype::text as kind, case t.typtype when 'e' then (select "
       "string_agg(e.enumlabel, ', ' "
       "order by e.enumsortorder) from pg_catalog.pg_enum e where e.enumtypid = t.oid) when 'c' "
       "then (select "
       "string_agg(a.attname || ' ' || pg_catalog.format_type(a.atttypid, a.atttypmod), ', ' order "
       "by a.attnum) from "
       "pg_catalog.pg_attribute a where a.attrelid = t.typrelid and a.attnum > 0 and not "
       "a.attisdropped) when 'd' "
       "then pg_catalog.format_type(t.typbasetype, t.typtypmod) end as shape, "
       "pg_catalog.obj_description(t.oid, "
       "'pg_type') as comment from pg_catalog.pg_type t join pg_catalog.pg_namespace n on n.oid = "
       "t.typnamespace "
       "where n.nspname = $1 and (t.typrelid = 0 or (select c.relkind from pg_catalog.pg_class c "
       "where c.oid = "
       "t.typrelid) = 'c') and t.typcategory <> 'A' and t.typtype <> 'm' order by t.typname"},
      {"search", search_statement(),
       R"(select n.nspname::text as schema, c.relname::text as name, c.relkind::text as relkind, c.reltuples::double precision as reltuples, pg_catalog.current_database()::text as database from pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = c.relnamespace where c.relkind in ('r', 'p', 'v', 'm', 'f') and n.nspname not like 'pg\_%' and n.nspname <> 'information_schema' and c.relname ilike '%' || $1 || '%' order by n.nspname, c.relname limit $2)"},
      {"type members", type_members_statement(),
       "with t as ( select ty.oid, ty.typtype, ty.typrelid from pg_catalog.pg_type ty join "
       "pg_catalog.pg_namespace n "
       "on n.oid = ty.typnamespace where n.nspname = $1 and ty.typname = $2) select "
       "e.enumlabel::text as member, "
       "e.enumsortorder::float8 as place from t join pg_catalog.pg_enum e on e.enumtypid = t.oid "
       "where t.typtype = "
       "'e' union all select a.attname::text, a.attnum::float8 from t join pg_catalog.pg_attribute "
       "a on a.attrelid "
       "= t.typrelid where t.typtype = 'c' and a.attnum > 0 and not a.attisdropped order by place"},
  };
  for (const auto& c : cases) EXPECT_EQ(flat(c.actual), flat(c.want)) << c.what;
  // The types statement says why it leaves each kind out, one comment line per condition.
  for (std::string line :
       {"-- A relation's own composite type. The relation is already in this tree.\n",
        "-- The `_name` array every type is given.\n", "-- The multirange every range type is given.\n"})
    EXPECT_NE(types_statement().find(line), std::string::npos) << line;
}

// openGauss lets an account without CREATEROLE or SYSADMIN see only its own
// role: its roles and grants lists are refused rather than shown short.
TEST(PgStatements, AnOpenGaussAccountThatCannotSeeEveryRoleIsRefusedItsLists) {
  for (std::optional<std::string> whole : {std::optional<std::string>("f"), std::optional<std::string>()}) {
    std::vector<std::string> sent;
    CatalogRunner runner = [&](CatalogStatement s) -> boost::asio::awaitable<Result<CatalogRows, AppError>> {
      sent.push_back(s.text);
      CatalogRows rows;
      if (s.text.find("rolsystemadmin") != std::string::npos) rows = {{"whole"}, {{whole}}};
      co_return rows;
    };
    for (auto path : {std::vector<std::string>{"db", "roles"}, {"db", "roles", "r", "grants"}}) {
      sent.clear();
      auto r = run(read_tree_level(runner, F::opengauss, ObjectPath{path}, false));
      ASSERT_FALSE(r);
      auto* c = std::get_if<AppError::Connection>(&r.error().value);
      ASSERT_TRUE(c);
      EXPECT_EQ(c->message,
                "this account can see only its own role here, so this list would be short for a "
                "reason nothing on "
                "screen could show");
      EXPECT_FALSE(c->retriable);
      EXPECT_EQ(sent, std::vector<std::string>{"select r.rolcreaterole or r.rolsystemadmin as whole from "
                                               "pg_catalog.pg_roles r where r.rolname = current_user"});
    }
    sent.clear();
    EXPECT_TRUE(run(read_tree_level(runner, F::opengauss, ObjectPath{{"db", "extensions"}}, false)));
    EXPECT_EQ(sent, std::vector<std::string>{extensions_statement()});
  }
}

// ---- run on PostgreSQL 15 with the flavour forced -----------------------------------------

struct Probe {
  std::string what;
  std::function<Result<std::size_t, AppError>(F)> run;
};

template <class T>
Result<std::size_t, AppError> counted(Result<std::vector<T>, AppError> r) {
  if (!r) return err(r.error());
  return r->size();
}

// The statements whose text PostgreSQL 15 cannot run: the routine kind of the
// products whose catalogue has no prokind, and openGauss's visibility probe.
bool invalid_on_postgres(F f, const std::string& what) {
  if (what == "routines") return in(f, {F::greenplum, F::materialize, F::redshift});
  if (what == "usages") return in(f, {F::greenplum, F::redshift});
  if (what == "roles" || what == "grants") return f == F::opengauss;
  return false;
}

class PgForcedFlavour : public PgCatalog {
 protected:
  std::vector<Probe> probes() {
    auto tree = [this](std::vector<std::string> rest) { return [this, rest](F f) { return counted(level(rest, f)); }; };
    std::vector<Probe> out = {
        {"database", [this](F f) { return counted(run(read_tree_level(runner(), f, ObjectPath{}, false))); }},
        {"schemas", tree({})},
        {"tables", tree({"shop", "tables"})},
        {"views", tree({"shop", "views"})},
        {"routines", tree({"shop", "routines"})},
        {"sequences", tree({"shop", "sequences"})},
        {"types", tree({"shop", "types"})},
        {"relation", tree({"shop", "tables", "events"})},
        {"columns", tree({"shop", "tables", "orders", "columns"})},
        {"indexes", tree({"shop", "tables", "orders", "indexes"})},
        {"constraints", tree({"shop", "tables", "orders", "constraints"})},
        {"triggers", tree({"shop", "tables", "orders", "triggers"})},
        {"partitions", tree({"shop", "tables", "events", "partitions"})},
        {"roles", tree({"roles"})},
        {"grants", tree({"roles", "qv_reader", "grants"})},
        {"extensions", tree({"extensions"})},
        {"tablespaces", tree({"tablespaces"})},
        {"foreign servers", tree({"foreignServers"})},
        {"column batch", [this](F f) { return counted(run(read_column_batch(runner(), f, at({"shop"})))); }},
        {"search", [this](F f) { return counted(run(search_relations(runner(), f, "orders", 10))); }},
        {"snapshot",
         [this](F f) -> Result<std::size_t, AppError> {
           auto r = run(read_snapshot(runner(), f, at({"shop"})));
           if (!r) return err(r.error());
           return r->tables.size();
         }},
        {"usages",
         [this](F f) {
           return counted(run(read_usages(runner(), f, at({"shop", "tables", "orders"}), std::nullopt)));
         }},
        {"type members",
         [this](F f) {
           return counted(run(read_type_members(runner(), at({"shop", "types", "mood"}))));
         }},
        {"diagram",
         [this](F f) -> Result<std::size_t, AppError> {
           auto r = run(read_diagram(runner(), f, at({"shop"})));
           if (!r) return err(r.error());
           return r->tables.size();
         }},
        {"dump plan",
         [this](F f) -> Result<std::size_t, AppError> {
           auto r = run(read_dump_plan(runner(), at({"shop", "tables", "orders"})));
           if (!r) return err(r.error());
           return r->relations.size();
         }},
    };
    return out;
  }
};

TEST_F(PgForcedFlavour, EveryTextValidOnPostgresRunsThereAndTheOthersFailAsExpected) {
  for (F f : kAll) {
    for (const auto& p : probes()) {
      auto r = p.run(f);
      if (invalid_on_postgres(f, p.what)) {
        ASSERT_FALSE(r) << p.what << " on " << flavour_name(f) << " ran on PostgreSQL 15";
        EXPECT_TRUE(std::holds_alternative<AppError::Query>(r.error().value));
        EXPECT_NE(error_text(r.error()).find("does not exist"), std::string::npos) << error_text(r.error());
      } else {
        EXPECT_TRUE(r) << p.what << " on " << flavour_name(f) << ": " << (r ? "" : error_text(r.error()));
      }
    }
  }
}

TEST_F(PgForcedFlavour, WhatEachProductsTextsShow) {
  using B = std::vector<NodeBadge>;
  // Columns: the products without index catalogues never mark a key; the older
  // catalogues have no identity or generated marks.
  struct Columns {
    F flavour;
    B id;
  } columns[] = {
      {F::postgres, {NodeBadge::PrimaryKey, NodeBadge::NotNull, NodeBadge::Identity}},
      {F::cratedb, {NodeBadge::NotNull, NodeBadge::Identity}},
      {F::greptimedb, {NodeBadge::NotNull, NodeBadge::Identity}},
      {F::redshift, {NodeBadge::PrimaryKey, NodeBadge::NotNull}},
      {F::opengauss, {NodeBadge::PrimaryKey, NodeBadge::NotNull}},
  };
  for (const auto& c : columns)
    EXPECT_EQ(level_ok({"shop", "tables", "orders", "columns"}, c.flavour)[0].badges, c.id) << flavour_name(c.flavour);

  struct Tables {
    F flavour;
    B partition;
    std::optional<std::uint64_t> orders_rows;
  } tables[] = {
      {F::redshift, {}, 3u},
      {F::greenplum, {}, 3u},
      {F::opengauss, {}, 3u},
      {F::yugabyte, {NodeBadge::Partition}, std::nullopt},
      {F::cockroachdb, {NodeBadge::Partition}, std::nullopt},
      {F::materialize, {NodeBadge::Partition}, std::nullopt},
  };
  for (const auto& t : tables) {
    auto nodes = level_ok({"shop", "tables"}, t.flavour);
    EXPECT_EQ(find(nodes, "events_2024")->badges, t.partition) << flavour_name(t.flavour);
    EXPECT_EQ(find(nodes, "secured")->badges.empty(), in(t.flavour, {F::redshift, F::greenplum, F::opengauss}));
    EXPECT_EQ(find(nodes, "orders")->approx_rows, t.orders_rows) << flavour_name(t.flavour);
  }
  // A partition's rows are shown on every product; search follows the tables.
  for (F f : {F::cockroachdb, F::postgres})
    EXPECT_FALSE(level_ok({"shop", "tables", "events", "partitions"}, f).empty());
  EXPECT_FALSE(run(search_relations(runner(), F::yugabyte, "orders", 5)).value()[2].approx_rows);

  EXPECT_EQ(names(level_ok({"shop", "tables", "orders"}, F::cockroachdb)),
            (std::vector<std::string>{"columns", "indexes", "constraints"}));
  EXPECT_EQ(names(level_ok({"shop", "tables", "orders"}, F::cratedb)),
            (std::vector<std::string>{"columns", "constraints"}));
  EXPECT_EQ(names(level_ok({}, F::cratedb)).back(), "roles");
  EXPECT_TRUE(level_ok({"shop", "tables", "bookings", "indexes"}, F::materialize)[0].badges.empty());
  EXPECT_FALSE(level_ok({"roles"}, F::materialize)[0].has_children);
  EXPECT_FALSE(find(level_ok({"roles"}, F::redshift), "qv_reader")->comment);
  EXPECT_TRUE(find(level_ok({"roles"}, F::greenplum), "qv_bypass")->badges.empty());
  // The information-schema forms: no last value; grants as the standard's view shows them.
  EXPECT_EQ(find(level_ok({"shop", "sequences"}, F::opengauss), "counter")->detail, "start 1, by 1");
  auto grants = level_ok({"roles", "qv_reader", "grants"}, F::cockroachdb);
  EXPECT_EQ(names(grants), (std::vector<std::string>{"shop.orders", "shop.orders"}));
  EXPECT_EQ(grants[1].badges, B{NodeBadge::Grantable});
  auto usages = run(read_usages(runner(), F::materialize, at({"shop", "tables", "orders"}), std::nullopt)).value();
  for (const auto& u : usages) EXPECT_NE(u.kind, NodeKind::Function);
}

}  // namespace
}  // namespace qv::catalog::pgtesting
