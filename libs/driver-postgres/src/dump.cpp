// The dump plan of a node of the tree.
#include <algorithm>
#include <map>
#include <set>

#include "connection.h"
#include "qv/driver/sql_names.h"
#include "catalog_rows.h"
#include "qv/driver-postgres/catalog.h"
#include "qv/driver-postgres/messages.h"
#include "qv/driver/refusal.h"

namespace qv::driver::postgres {

namespace {

// A text as an SQL literal, under standard_conforming_strings (which the
// dump's preamble sets): apostrophes doubled, nothing else changed.
std::string sql_text(std::string_view text) {
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\'') out += '\'';
    out += ch;
  }
  return out + "'";
}

// Texts as one array parameter: each element in double quotes, with its
// double quotes and backslashes escaped, so that any name goes through.
std::string text_array(const std::vector<std::string>& texts) {
  std::string out = "{";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    out += i ? ",\"" : "\"";
    for (char ch : texts[i]) {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    out += '"';
  }
  return out + "}";
}

// A type as the dump's create statements name it: a type of pg_catalog (or an
// array of one) as format_type renders it, with its modifier; any other type
// qualified by its schema, so that the file reads the same whatever the
// search path of the session that restores it.
std::string rendered_type(std::string_view oid, std::string_view typmod) {
  // Its own aliases, so that it reads the columns of the statement it sits
  // in wherever those are named alike.
  return "(select case when rtn.nspname = 'pg_catalog' or ren.nspname = 'pg_catalog' then "
         "pg_catalog.format_type(rt.oid, " +
         std::string(typmod) +
         ") when ret.oid is not null then pg_catalog.format('%I.%I[]', ren.nspname, ret.typname) else "
         "pg_catalog.format('%I.%I', rtn.nspname, rt.typname) end from pg_catalog.pg_type rt join "
         "pg_catalog.pg_namespace rtn on rtn.oid = rt.typnamespace left join pg_catalog.pg_type ret on ret.oid = "
         "rt.typelem and ret.typarray = rt.oid left join pg_catalog.pg_namespace ren on ren.oid = ret.typnamespace "
         "where rt.oid = " +
         std::string(oid) + ")";
}

// A statement run only where the type is missing: a type has no "if not
// exists" of its own, and a file restored where the type is already made
// would otherwise stop at it.
std::string unless_type_exists(const std::string& qualified, const std::string& create) {
  std::string tag = "$qv$";
  for (int n = 1; create.find(tag) != std::string::npos; ++n) tag = "$qv" + std::to_string(n) + "$";
  return "do " + tag + " begin if pg_catalog.to_regtype(" + sql_text(qualified) + ") is null then " + create +
         "; end if; end " + tag;
}

// The first function of the database's own (neither pg_catalog's nor an
// extension's) that the expression stored as `objid` of the catalogue
// `catalog` calls, itself or through an operator; none when it calls none.
// A dump carries no functions: a body may reach tables, other functions or
// a language the target lacks, and nothing in the catalogue says which, so
// a file that carried one would still fail, or behave otherwise, later.
CatalogAnswer<std::optional<std::string>> own_function(CatalogRunner& run, std::string_view catalog,
                                                       const std::string& objid) {
  auto rows = co_await run(
      stmt("select pg_catalog.format('%I.%I(%s)', pn.nspname, p.proname, "
           "pg_catalog.pg_get_function_identity_arguments(p.oid)) as fn from pg_catalog.pg_depend d left join "
           "pg_catalog.pg_operator o on d.refclassid = 'pg_catalog.pg_operator'::pg_catalog.regclass and o.oid = "
           "d.refobjid join pg_catalog.pg_proc p on p.oid = case when d.refclassid = "
           "'pg_catalog.pg_proc'::pg_catalog.regclass then d.refobjid else o.oprcode::pg_catalog.oid end join "
           "pg_catalog.pg_namespace pn on pn.oid = p.pronamespace where d.classid = $1::pg_catalog.regclass and "
           "d.objid = $2::pg_catalog.oid and pn.nspname <> 'pg_catalog' and not exists (select 1 from "
           "pg_catalog.pg_depend e where e.classid = 'pg_catalog.pg_proc'::pg_catalog.regclass and e.objid = "
           "p.oid and e.refclassid = 'pg_catalog.pg_extension'::pg_catalog.regclass and e.deptype = 'e') order "
           "by 1 limit 1",
           std::string(catalog), objid));
  if (!rows) co_return err(rows.error());
  if (rows->rows.empty()) co_return std::optional<std::string>{};
  co_return RowView{&*rows, 0}.opt("fn");
}

// The types of a dump's columns that a fresh database lacks, made ahead of
// the first table that needs them and in the order they need each other:
// a domain after its base type, a composite after its members' types, a
// range after its subtype, an array's element type in place of the array.
// Types an extension makes come with their extension.
struct TypeMaker {
  CatalogRunner& run;
  std::set<std::string>& schemas_made;
  std::set<std::string> seen;        // type numbers already made or being made
  std::set<std::string> collations;  // collation numbers already made
  std::set<std::string> extensions;
  std::vector<std::string> out;
  // The first type (or generated column) of the table being planned that no
  // statement of the file can make.
  std::optional<AppError> refusal;

  void refuse(AppError e) {
    if (!refusal) refusal = std::move(e);
  }

  void make_schema(const std::string& schema) {
    if (schema != "public" && schemas_made.insert(schema).second)
      out.push_back("create schema if not exists " + quote_identifier(schema));
  }

  // The clause naming the collation `oid` of a column, a domain or a member
  // whose collation is not its type's own (none: nothing to name). Without
  // it the restored column sorts otherwise, and where the collation is not
  // deterministic also tells apart, and so lets into a key, values the
  // source held equal. A collation of the database's own is made first,
  // guarded so that a file restored where it is made already goes on.
  boost::asio::awaitable<std::optional<AppError>> collate(const std::string& oid, std::string& clause) {
    clause.clear();
    if (oid.empty() || oid == "0") co_return std::nullopt;
    // Read through its row as JSON: the locale's column has had three
    // names across the server's versions.
    auto rows = co_await run(
        stmt("select n.nspname, pg_catalog.format('%I.%I', n.nspname, c.collname) as qualified, "
             "c.collprovider::text as provider, coalesce((pg_catalog.to_jsonb(c) ->> "
             "'collisdeterministic')::boolean, true) as deterministic, c.collcollate, c.collctype, "
             "coalesce(pg_catalog.to_jsonb(c) ->> 'colllocale', pg_catalog.to_jsonb(c) ->> 'colliculocale', "
             "c.collcollate) as locale, pg_catalog.to_jsonb(c) ->> 'collicurules' as rules from "
             "pg_catalog.pg_collation c join pg_catalog.pg_namespace n on n.oid = c.collnamespace where c.oid = "
             "$1::pg_catalog.oid",
             oid));
    if (!rows) co_return rows.error();
    if (rows->rows.empty()) co_return std::nullopt;
    RowView c{&*rows, 0};
    auto qualified = c.text("qualified");
    clause = " collate " + qualified;
    auto schema = c.text("nspname");
    if (schema == "pg_catalog" || !collations.insert(oid).second) co_return std::nullopt;
    auto provider = c.text("provider");
    std::string options;
    if (provider == "i") {
      options = "provider = icu, locale = " + sql_text(c.text("locale"));
      if (auto rules = c.opt("rules")) options += ", rules = " + sql_text(*rules);
    } else if (provider == "b") {
      options = "provider = builtin, locale = " + sql_text(c.text("locale"));
    } else {
      options = "provider = libc, lc_collate = " + sql_text(c.text("collcollate")) +
                ", lc_ctype = " + sql_text(c.text("collctype"));
    }
    if (!c.flag("deterministic")) options += ", deterministic = false";
    make_schema(schema);
    out.push_back("create collation if not exists " + qualified + " (" + options + ")");
    co_return std::nullopt;
  }

  // Answers an error when the catalogue cannot be read; a type no statement
  // can make is kept as `refusal`, `column` and `table` naming where it was
  // met.
  boost::asio::awaitable<std::optional<AppError>> need(std::string oid, const std::string& column,
                                                       const std::string& table) {
    if (oid.empty() || oid == "0" || !seen.insert(oid).second) co_return std::nullopt;
    auto rows = co_await run(stmt(
        "select n.nspname, pg_catalog.format('%I.%I', n.nspname, t.typname) as qualified, t.typtype::text as "
        "typtype, t.typelem::text as elem, exists (select 1 from pg_catalog.pg_type e where e.oid = t.typelem "
        "and e.typarray = t.oid) as is_array, t.typbasetype::text as base, case when t.typcollation <> 0 and "
        "t.typcollation is "
        "distinct from (select b.typcollation from pg_catalog.pg_type b where b.oid = t.typbasetype) then "
        "t.typcollation::text end as collation_oid, " +
            rendered_type("t.typbasetype", "t.typtypmod") +
            " as base_rendered, t.typnotnull, t.typrelid::text as relid, (select c.relkind::text from "
            "pg_catalog.pg_class c where c.oid = t.typrelid) as relkind, x.extname, xn.nspname as ext_schema, "
            "r.rngsubtype::text as subtype, " +
            rendered_type("r.rngsubtype", "-1") +
            " as subtype_rendered, (select pg_catalog.format('pg_catalog.%I', p.proname) from pg_catalog.pg_proc p "
            "where p.oid = r.rngsubdiff and p.pronamespace = 'pg_catalog'::pg_catalog.regnamespace) as subdiff, "
            "(select pg_catalog.string_agg(pg_catalog.quote_literal(e.enumlabel), ', ' order by e.enumsortorder) "
            "from pg_catalog.pg_enum e where e.enumtypid = t.oid) as labels from pg_catalog.pg_type t join "
            "pg_catalog.pg_namespace n on n.oid = t.typnamespace left join pg_catalog.pg_depend d on d.classid = "
            "'pg_catalog.pg_type'::pg_catalog.regclass and d.objid = t.oid and d.refclassid = "
            "'pg_catalog.pg_extension'::pg_catalog.regclass and d.deptype = 'e' left join pg_catalog.pg_extension "
            "x on x.oid = d.refobjid left join pg_catalog.pg_namespace xn on xn.oid = x.extnamespace left join "
            "pg_catalog.pg_range r on r.rngtypid = t.oid where t.oid = $1::pg_catalog.oid",
        oid));
    if (!rows) co_return rows.error();
    if (rows->rows.empty()) co_return std::nullopt;
    RowView t{&*rows, 0};
    auto schema = t.text("nspname");
    if (schema == "pg_catalog" || schema == "information_schema") co_return std::nullopt;
    if (t.flag("is_array")) co_return co_await need(t.text("elem"), column, table);
    if (auto ext = t.opt("extname")) {
      if (extensions.insert(*ext).second) {
        auto ext_schema = t.text("ext_schema");
        make_schema(ext_schema);
        out.push_back("create extension if not exists " + quote_identifier(*ext) + " with schema " +
                      quote_identifier(ext_schema) + " cascade");
      }
      co_return std::nullopt;
    }
    auto qualified = t.text("qualified");
    auto kind = t.text("typtype");
    std::string create;
    if (kind == "e") {
      create = "create type " + qualified + " as enum (" + t.text("labels") + ")";
    } else if (kind == "d") {
      if (auto e = co_await need(t.text("base"), column, table)) co_return e;
      std::string clause;
      if (auto e = co_await collate(t.text("collation_oid"), clause)) co_return e;
      create = "create domain " + qualified + " as " + t.text("base_rendered") + clause +
               (t.flag("typnotnull") ? " not null" : "");
      // Checks the source has not validated may be broken by its rows, and
      // a domain cannot be made with such a check.
      auto checks = co_await run(
          stmt("select pg_catalog.format('constraint %I ', con.conname) || pg_catalog.pg_get_constraintdef(con.oid) "
               "as def, con.oid::text as oid, con.conname from "
               "pg_catalog.pg_constraint con where con.contypid = $1::pg_catalog.oid and con.contype = "
               "'c' and con.convalidated order by con.conname",
               oid));
      if (!checks) co_return checks.error();
      for (std::size_t i = 0; i < checks->rows.size(); ++i) {
        RowView check{&*checks, i};
        auto fn = co_await own_function(run, "pg_catalog.pg_constraint", check.text("oid"));
        if (!fn) co_return fn.error();
        if (*fn) {
          refuse(AppError::internal(dump_function_unmade(
              "the check " + quote_identifier(check.text("conname")) + " of the domain " + qualified, **fn)));
          co_return std::nullopt;
        }
        if (auto def = check.opt("def")) create += " " + *def;
      }
    } else if (kind == "c" && t.text("relkind") == "c") {
      auto members =
          co_await run(stmt("select a.atttypid::text as type_oid, pg_catalog.quote_ident(a.attname) as "
                            "name, " +
                                rendered_type("a.atttypid", "a.atttypmod") +
                                " as rendered, case when a.attcollation <> 0 and a.attcollation is distinct from "
                                "(select mt.typcollation from pg_catalog.pg_type mt where mt.oid = a.atttypid) "
                                "then a.attcollation::text end as collation_oid from pg_catalog.pg_attribute a "
                                "where a.attrelid = "
                                "$1::pg_catalog.oid and a.attnum > 0 and not a.attisdropped order by "
                                "a.attnum",
                            t.text("relid")));
      if (!members) co_return members.error();
      std::string list;
      for (std::size_t i = 0; i < members->rows.size(); ++i) {
        RowView m{&*members, i};
        if (auto e = co_await need(m.text("type_oid"), column, table)) co_return e;
        std::string clause;
        if (auto e = co_await collate(m.text("collation_oid"), clause)) co_return e;
        list += (i ? ", " : "") + m.text("name") + " " + m.text("rendered") + clause;
      }
      create = "create type " + qualified + " as (" + list + ")";
    } else if (kind == "r") {
      if (auto e = co_await need(t.text("subtype"), column, table)) co_return e;
      create = "create type " + qualified + " as range (subtype = " + t.text("subtype_rendered");
      if (auto diff = t.opt("subdiff")) create += ", subtype_diff = " + *diff;
      create += ")";
    } else if (kind == "m") {
      // A multirange comes with its range.
      auto range = co_await run(stmt(
          "select rngtypid::text as range from pg_catalog.pg_range where rngmultitypid = $1::pg_catalog.oid", oid));
      if (!range) co_return range.error();
      if (!range->rows.empty()) co_return co_await need(RowView{&*range, 0}.text("range"), column, table);
      co_return std::nullopt;
    } else if (kind == "b") {
      refuse(AppError::internal(dump_type_unmade(column, table, qualified)));
      co_return std::nullopt;
    } else {
      // A table's row type is made by that table, which the dump makes
      // before any table of a column of that type.
      co_return std::nullopt;
    }
    make_schema(schema);
    out.push_back(unless_type_exists(qualified, create));
    co_return std::nullopt;
  }
};

// The default clause of a column (empty: none the file can make). A
// default that calls a function of the database's own is left out, as the
// dump carries no functions. A sequence it numbers rows from (a serial
// column's) is made first, where it is missing, and set after the rows to
// the state the source's had; where that state cannot be read, or lies
// behind a restored row, the numbering goes on past the largest restored
// value instead.
CatalogAnswer<std::string> column_default(CatalogRunner& run, const std::string& default_oid,
                                          const std::string& expression, const std::string& table,
                                          const std::string& column, std::set<std::string>& schemas_made,
                                          std::vector<std::string>& before, std::vector<std::string>& after) {
  auto fn = co_await own_function(run, "pg_catalog.pg_attrdef", default_oid);
  if (!fn) co_return err(fn.error());
  if (*fn) co_return std::string();
  auto seqs = co_await run(
      stmt("select pg_catalog.format('%I.%I', n.nspname, c.relname) as qualified, n.nspname, pg_catalog.format_type("
           "q.seqtypid, null) as type, q.seqstart::text as seq_start, q.seqincrement::text as seq_increment, "
           "q.seqmin::text as seq_min, q.seqmax::text as seq_max, q.seqcache::text as seq_cache, q.seqcycle as "
           "seq_cycle, pg_catalog.has_sequence_privilege(c.oid, 'SELECT') as readable, exists (select from "
           "pg_catalog.pg_attrdef a join pg_catalog.pg_depend o on o.refobjid = a.adrelid and o.refobjsubid = a.adnum "
           "where a.oid = d.objid and o.classid = 'pg_catalog.pg_class'::pg_catalog.regclass and o.objid = c.oid and "
           "o.refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass and o.deptype = 'a') as owned from "
           "pg_catalog.pg_depend d join "
           "pg_catalog.pg_class c on c.oid = d.refobjid and c.relkind = 'S' join pg_catalog.pg_namespace n on n.oid = "
           "c.relnamespace join pg_catalog.pg_sequence q on q.seqrelid = c.oid where d.classid = "
           "'pg_catalog.pg_attrdef'::pg_catalog.regclass and d.objid = $1::pg_catalog.oid and d.refclassid = "
           "'pg_catalog.pg_class'::pg_catalog.regclass order by 1",
           default_oid));
  if (!seqs) co_return err(seqs.error());
  std::string clause = expression;
  for (std::size_t i = 0; i < seqs->rows.size(); ++i) {
    RowView q{&*seqs, i};
    auto seq = q.text("qualified");
    auto schema = q.text("nspname");
    if (schema != "public" && schemas_made.insert(schema).second)
      before.push_back("create schema if not exists " + quote_identifier(schema));
    before.push_back("create sequence if not exists " + seq + " as " + q.text("type") + " start with " +
                     q.text("seq_start") + " increment by " + q.text("seq_increment") + " minvalue " +
                     q.text("seq_min") + " maxvalue " + q.text("seq_max") + " cache " + q.text("seq_cache") +
                     (q.flag("seq_cycle") ? " cycle" : " no cycle"));
    // A serial column's sequence belongs to its column, so that it goes
    // with the column and pg_get_serial_sequence finds it.
    if (q.flag("owned"))
      after.push_back("alter sequence " + seq + " owned by " + table + "." + quote_identifier(column));
    // The default names the sequence with its schema, whatever the search
    // path it was read under.
    if (seqs->rows.size() == 1 && clause.starts_with("nextval(")) clause = "nextval(" + sql_text(seq) + "::regclass)";
    bool down = q.text("seq_increment").starts_with("-");
    auto end = std::string(down ? "min(" : "max(") + quote_identifier(column) + ")";
    auto past = end + (down ? " < " : " > ");
    auto set = "select pg_catalog.setval(" + sql_text(seq) + ", ";
    if (q.flag("readable")) {
      auto state = co_await run(stmt("select last_value::text as last_value, is_called from " + seq));
      if (!state) co_return err(state.error());
      if (!state->rows.empty()) {
        RowView st{&*state, 0};
        auto last = st.text("last_value");
        after.push_back(set + "case when " + past + last + " then " + end + " else " + last + " end, coalesce(" + past +
                        last + ", false) or " + (st.flag("is_called") ? "true" : "false") + ") from " + table);
      }
    } else {
      // Another table may number its rows from the same sequence, and its
      // statement may have set it already: never set it back behind that.
      after.push_back(set + (down ? "least(" : "greatest(") + end +
                      ", (select case when is_called then last_value end from " + seq + "))) from " + table +
                      " having " + end + " is not null");
    }
  }
  co_return " default " + clause;
}

}  // namespace

CatalogAnswer<DumpPlan> read_dump_plan(CatalogRunner run, ObjectPath node) {
  const auto& p = node.value;
  std::vector<std::pair<std::string, std::string>> tables;
  if (p.size() == 4) {
    tables.emplace_back(p[1], p[3]);
    // A partitioned table's rows lie in its partitions, which come with it.
    auto rows = co_await run(
        stmt("select n.nspname, c.relname from pg_catalog.pg_class r join pg_catalog.pg_namespace rn on rn.oid = "
             "r.relnamespace cross join lateral pg_catalog.pg_partition_tree(r.oid) t join pg_catalog.pg_class c on "
             "c.oid = t.relid join pg_catalog.pg_namespace n on n.oid = c.relnamespace where rn.nspname = $1 and "
             "r.relname = $2 and r.relkind = 'p' and t.relid <> r.oid and c.relkind in ('r', 'p') order by t.level, "
             "n.nspname, c.relname",
             p[1], p[3]));
    if (!rows) co_return err(rows.error());
    for (std::size_t i = 0; i < rows->rows.size(); ++i) {
      RowView r{&*rows, i};
      tables.emplace_back(r.text("nspname"), r.text("relname"));
    }
  } else if (p.size() == 2) {
    auto rows =
        co_await run(stmt("select n.nspname, c.relname from pg_catalog.pg_class c join pg_catalog.pg_namespace "
                          "n on n.oid = c.relnamespace where n.nspname = $1 and c.relkind in ('r', 'p') order by "
                          "c.relname",
                          p[1]));
    if (!rows) co_return err(rows.error());
    for (std::size_t i = 0; i < rows->rows.size(); ++i) tables.emplace_back(p[1], RowView{&*rows, i}.text("relname"));
  } else if (p.size() == 1) {
    auto rows =
        co_await run(stmt("select n.nspname, c.relname from pg_catalog.pg_class c join pg_catalog.pg_namespace "
                          "n on n.oid = c.relnamespace where c.relkind in ('r', 'p') and n.nspname <> "
                          "'information_schema' and n.nspname not like 'pg\\_%' order by n.nspname, c.relname"));
    if (!rows) co_return err(rows.error());
    for (std::size_t i = 0; i < rows->rows.size(); ++i) {
      RowView r{&*rows, i};
      tables.emplace_back(r.text("nspname"), r.text("relname"));
    }
  } else {
    co_return err(AppError::internal(std::string(kDumpNeedsTableDatabase)));
  }
  // A column may be of another table's row type, itself or inside an
  // array, a domain, a composite or a range: that table is made first. The
  // tables keep their alphabetical order where nothing asks otherwise.
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < tables.size(); ++i) index.emplace(qualified_name(tables[i].first, tables[i].second), i);
  std::vector<std::vector<std::size_t>> needs(tables.size());
  std::vector<std::optional<AppError>> refusals(tables.size());
  // One question for every table of the dump. It also tells whether any
  // column holds money, itself or inside another type: money is written
  // and read under lc_monetary, so the file then pins the one the dump read
  // it under.
  bool money = false;
  {
    std::vector<std::string> schemas, names;
    for (const auto& [schema, table] : tables) {
      schemas.push_back(schema);
      names.push_back(table);
    }
    auto rows = co_await run(stmt(
        "with recursive src(nsp, rel) as (select * from rows from (pg_catalog.unnest($1::pg_catalog.text[]), "
        "pg_catalog.unnest($2::pg_catalog.text[]))), t(oid, col, nsp, rel) as (select a.atttypid, a.attname, src.nsp, "
        "src.rel from "
        "src join pg_catalog.pg_namespace n on n.nspname = src.nsp join pg_catalog.pg_class c on c.relnamespace = "
        "n.oid and c.relname = src.rel join pg_catalog.pg_attribute a on a.attrelid = c.oid where c.relkind in ('r', "
        "'p') "
        "and a.attnum > 0 and not a.attisdropped union select x.next, t.col, t.nsp, t.rel from t join "
        "pg_catalog.pg_type ty on ty.oid = t.oid cross join lateral (select ty.typelem where ty.typelem <> 0 union "
        "all select ty.typbasetype where ty.typbasetype <> 0 union all select r.rngsubtype from "
        "pg_catalog.pg_range r where r.rngtypid = ty.oid union all select r.rngtypid from pg_catalog.pg_range r "
        "where r.rngmultitypid = ty.oid union all select m.atttypid from pg_catalog.pg_attribute m join "
        "pg_catalog.pg_class mc on mc.oid = m.attrelid where m.attrelid = ty.typrelid and mc.relkind = 'c' and "
        "m.attnum > 0 and not m.attisdropped) x(next)) select t.nsp as src_schema, t.rel as src_table, t.col, "
        "n.nspname, c.relname, c.relkind::text as relkind, t.oid = 'pg_catalog.money'::pg_catalog.regtype as "
        "money from t join pg_catalog.pg_type ty on ty.oid = t.oid left join pg_catalog.pg_class c on c.oid = "
        "ty.typrelid left join pg_catalog.pg_namespace n on n.oid = c.relnamespace where t.oid = "
        "'pg_catalog.money'::pg_catalog.regtype or (c.relkind <> 'c' and n.nspname not in ('pg_catalog', "
        "'information_schema')) order by t.nsp, t.rel, n.nspname, c.relname, t.col",
        text_array(schemas), text_array(names)));
    if (!rows) co_return err(rows.error());
    for (std::size_t k = 0; k < rows->rows.size(); ++k) {
      RowView r{&*rows, k};
      if (r.flag("money")) {
        money = true;
        continue;
      }
      auto source = index.find(qualified_name(r.text("src_schema"), r.text("src_table")));
      if (source == index.end()) continue;
      auto i = source->second;
      auto used = qualified_name(r.text("nspname"), r.text("relname"));
      auto found = index.find(used);
      if (r.text("relkind") != "r" || found == index.end()) {
        if (!refusals[i])
          refusals[i] = AppError::internal(dump_row_type_outside(
              quote_identifier(r.text("col")), qualified_name(tables[i].first, tables[i].second), used));
        continue;
      }
      needs[i].push_back(found->second);
    }
  }
  // A partitioned table holds no rows of its own and is made with its
  // partition key; a partition of a table the dump holds too is made as a
  // partition of it, after it, so that the restored rows are the parent's
  // rows as well. A partition dumped without its parent stands alone.
  struct Partitioning {
    std::string key;    // the partition key of a partitioned table
    std::string of;     // the parent a partition is made in, qualified
    std::string bound;  // its bound in that parent
  };
  std::map<std::string, Partitioning> partitioning;
  {
    std::vector<std::string> schemas, names;
    for (const auto& [schema, table] : tables) {
      schemas.push_back(schema);
      names.push_back(table);
    }
    auto rows = co_await run(stmt(
        "select n.nspname, c.relname, case when c.relkind = 'p' then pg_catalog.pg_get_partkeydef(c.oid) end as "
        "key, pn.nspname as parent_schema, pc.relname as parent, case when c.relispartition then "
        "pg_catalog.pg_get_expr(c.relpartbound, c.oid) end as bound from rows from "
        "(pg_catalog.unnest($1::pg_catalog.text[]), pg_catalog.unnest($2::pg_catalog.text[])) src(nsp, rel) join "
        "pg_catalog.pg_namespace n on n.nspname = src.nsp join pg_catalog.pg_class c on c.relnamespace = n.oid and "
        "c.relname = src.rel left join pg_catalog.pg_inherits i on c.relispartition and i.inhrelid = c.oid left "
        "join pg_catalog.pg_class pc on pc.oid = i.inhparent left join pg_catalog.pg_namespace pn on pn.oid = "
        "pc.relnamespace where c.relkind = 'p' or c.relispartition",
        text_array(schemas), text_array(names)));
    if (!rows) co_return err(rows.error());
    for (std::size_t k = 0; k < rows->rows.size(); ++k) {
      RowView r{&*rows, k};
      auto self = qualified_name(r.text("nspname"), r.text("relname"));
      auto& part = partitioning[self];
      if (auto key = r.opt("key")) part.key = *key;
      auto parent_schema = r.opt("parent_schema");
      auto parent = r.opt("parent");
      auto bound = r.opt("bound");
      if (!parent_schema || !parent || !bound) continue;
      auto of = qualified_name(*parent_schema, *parent);
      auto found = index.find(of);
      if (found == index.end()) continue;
      part.of = of;
      part.bound = *bound;
      needs[index.at(self)].push_back(found->second);
    }
  }
  {
    std::vector<int> state(tables.size(), 0);  // 0 not placed, 1 being placed, 2 placed
    std::vector<std::size_t> order, path;
    std::optional<std::string> cycle;
    auto place = [&](auto& self, std::size_t i) -> void {
      if (cycle || state[i] == 2) return;
      if (state[i] == 1) {
        std::string names;
        auto from = std::find(path.begin(), path.end(), i);
        for (auto it = from; it != path.end(); ++it)
          names += (it == from ? "" : ", ") + qualified_name(tables[*it].first, tables[*it].second);
        cycle = names;
        return;
      }
      state[i] = 1;
      path.push_back(i);
      auto deps = needs[i];
      std::sort(deps.begin(), deps.end());
      for (auto d : deps) self(self, d);
      path.pop_back();
      state[i] = 2;
      order.push_back(i);
    };
    for (std::size_t i = 0; i < tables.size(); ++i) place(place, i);
    if (cycle) co_return err(AppError::internal(dump_row_types_cycle(*cycle)));
    std::vector<std::pair<std::string, std::string>> ordered;
    std::vector<std::optional<AppError>> refused;
    for (auto i : order) {
      ordered.push_back(std::move(tables[i]));
      refused.push_back(std::move(refusals[i]));
    }
    tables = std::move(ordered);
    refusals = std::move(refused);
  }
  DumpPlan plan;
  std::set<std::string> schemas_made;
  TypeMaker types{run, schemas_made, {}, {}, {}, {}, {}};
  for (std::size_t at = 0; at < tables.size(); ++at) {
    const auto& [schema, table] = tables[at];
    std::optional<AppError> refusal = std::move(refusals[at]);
    // A generated column is made again from its expression, so the restored
    // rows have it too; it takes no value of its own. An identity column is
    // declared with its numbering as the source's sequence has it, and only a
    // dump writes its values: a copy or a row comparison leaves it to the
    // server of the target.
    auto cols = co_await run(stmt(
        "select a.attname, " + rendered_type("a.atttypid", "a.atttypmod") +
            " as rendered, a.atttypid::text as type_oid, case when a.attcollation <> 0 and a.attcollation is "
            "distinct from (select ct.typcollation from pg_catalog.pg_type ct where ct.oid = a.atttypid) then "
            "a.attcollation::text end as collation_oid, c.relhassubclass as has_children, c.relpersistence = 'u' as "
            "unlogged, a.attnotnull, "
            "a.attgenerated::text as generated, pg_catalog.pg_get_expr(d.adbin, d.adrelid) as expression, "
            "d.oid::text as expression_oid, "
            "a.attidentity::text as identity, case when qc.oid is not null then pg_catalog.format('%I.%I', qn.nspname, "
            "qc.relname) end as sequence, "
            "q.seqstart::text as seq_start, q.seqincrement::text as seq_increment, q.seqmin::text as seq_min, "
            "q.seqmax::text as seq_max, q.seqcache::text as seq_cache, q.seqcycle as seq_cycle, "
            "pg_catalog.has_sequence_privilege(q.seqrelid, 'SELECT') as seq_readable from "
            "pg_catalog.pg_attribute a join pg_catalog.pg_class c on c.oid = a.attrelid join pg_catalog.pg_namespace n "
            "on n.oid = c.relnamespace left join pg_catalog.pg_attrdef d on d.adrelid = a.attrelid and d.adnum = "
            "a.attnum left join pg_catalog.pg_depend dep on a.attidentity <> '' and dep.classid = "
            "'pg_catalog.pg_class'::pg_catalog.regclass and dep.refclassid = "
            "'pg_catalog.pg_class'::pg_catalog.regclass "
            "and dep.refobjid = a.attrelid and dep.refobjsubid = a.attnum and dep.deptype = 'i' left join "
            "pg_catalog.pg_sequence q on q.seqrelid = dep.objid left join pg_catalog.pg_class qc on qc.oid = "
            "q.seqrelid "
            "left join pg_catalog.pg_namespace qn on qn.oid = qc.relnamespace where n.nspname = $1 and c.relname = $2 "
            "and c.relkind in ('r', 'p') and a.attnum > 0 and not a.attisdropped order by a.attnum",
        schema, table));
    if (!cols) co_return err(cols.error());
    auto qualified = qualified_name(schema, table);
    std::vector<std::string> lines, names, dumped, after;
    bool identity = false, always = false, children = false, unlogged = false;
    types.out.clear();
    types.refusal.reset();
    for (std::size_t i = 0; i < cols->rows.size(); ++i) {
      RowView r{&*cols, i};
      auto rendered = r.opt("rendered");
      if (!rendered) continue;
      children = children || r.flag("has_children");
      unlogged = unlogged || r.flag("unlogged");
      auto name = r.text("attname");
      auto quoted = quote_identifier(name);
      if (auto e = co_await types.need(r.text("type_oid"), quoted, qualified)) co_return err(std::move(*e));
      std::string clause;
      if (auto e = co_await types.collate(r.text("collation_oid"), clause)) co_return err(std::move(*e));
      std::string line = "  " + quoted + " " + *rendered + clause;
      auto expression = r.opt("expression");
      auto kind = r.text("identity");
      if (kind == "a" || kind == "d") {
        identity = true;
        always = always || kind == "a";
        line += kind == "a" ? " generated always as identity" : " generated by default as identity";
        auto sequence = r.opt("sequence");
        if (sequence) {
          line += " (start with " + r.text("seq_start") + " increment by " + r.text("seq_increment") + " minvalue " +
                  r.text("seq_min") + " maxvalue " + r.text("seq_max") + " cache " + r.text("seq_cache") +
                  (r.flag("seq_cycle") ? " cycle)" : " no cycle)");
          // The next number the restored table gives is the one the source
          // would give: its sequence's own state, not the largest value in
          // the rows, which misses numbers taken by rows since deleted or by
          // inserts rolled back. The state is read before the rows are, so
          // a row the source numbered in between lies past it: the numbering
          // then goes on past the restored rows instead of running into
          // them. A person who may read the table but not its sequence gets
          // that too.
          bool down = r.text("seq_increment").starts_with("-");
          auto end = std::string(down ? "min(" : "max(") + quoted + ")";
          auto past = end + (down ? " < " : " > ");
          auto set = "select pg_catalog.setval(pg_catalog.pg_get_serial_sequence(" + sql_text(qualified) + ", " +
                     sql_text(name) + "), ";
          if (r.flag("seq_readable")) {
            auto state = co_await run(stmt("select last_value::text as last_value, is_called from " + *sequence));
            if (!state) co_return err(state.error());
            if (!state->rows.empty()) {
              RowView st{&*state, 0};
              auto last = st.text("last_value");
              after.push_back(set + "case when " + past + last + " then " + end + " else " + last + " end, coalesce(" +
                              past + last + ", false) or " + (st.flag("is_called") ? "true" : "false") + ") from " +
                              qualified);
            }
          } else {
            after.push_back(set + end + ") from " + qualified + " having " + end + " is not null");
          }
        }
        dumped.push_back(quoted);
      } else if (r.text("generated") == "s" && expression) {
        auto fn = co_await own_function(run, "pg_catalog.pg_attrdef", r.text("expression_oid"));
        if (!fn) co_return err(fn.error());
        if (*fn)
          types.refuse(
              AppError::internal(dump_function_unmade("the generated column " + quoted + " of " + qualified, **fn)));
        line += " generated always as (" + *expression + ") stored";
      } else {
        names.push_back(quoted);
        dumped.push_back(quoted);
        if (expression) {
          auto made = co_await column_default(run, r.text("expression_oid"), *expression, qualified, name, schemas_made,
                                              types.out, after);
          if (!made) co_return err(made.error());
          line += *made;
        }
      }
      lines.push_back(line + (r.flag("attnotnull") ? " not null" : ""));
    }
    // A table whose every column is numbered by the server (a counter of
    // tickets) still has rows to carry: only a table of no column at all is
    // refused.
    if (dumped.empty()) {
      auto exists =
          co_await run(stmt("select 1 from pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = "
                            "c.relnamespace where n.nspname = $1 and c.relname = $2 and c.relkind in ('r', 'p')",
                            schema, table));
      if (!exists) co_return err(exists.error());
      co_return err(AppError::internal(exists->rows.empty() ? "there is no table of that name here"
                                                            : "that object has no column a dump could write"));
    }
    auto key = co_await run(
        // A key of a name of its own keeps it (keys and indexes are told
        // apart by their names); one of the name the server would give it
        // reads as it always has.
        stmt("select case when con.conname <> c.relname || '_pkey' then pg_catalog.format('constraint %I ', "
             "con.conname) else '' end || pg_catalog.pg_get_constraintdef(con.oid) as def from "
             "pg_catalog.pg_constraint con join pg_catalog.pg_class c on c.oid = con.conrelid join "
             "pg_catalog.pg_namespace n on n.oid = c.relnamespace where n.nspname = $1 and c.relname = $2 and "
             "con.contype = 'p'",
             schema, table));
    if (!key) co_return err(key.error());
    if (!key->rows.empty())
      if (auto def = RowView{&*key, 0}.opt("def")) lines.push_back("  " + *def);
    // Its checks and unique keys, by their names: a check the source has
    // not validated may be broken by its rows, and one calling a function
    // of the database's own is left out, as the dump carries no functions.
    auto kept = co_await run(
        stmt("select pg_catalog.format('constraint %I ', con.conname) || pg_catalog.pg_get_constraintdef(con.oid) "
             "as def, con.oid::text as oid, con.contype::text as kind from pg_catalog.pg_constraint con join "
             "pg_catalog.pg_class c on c.oid = con.conrelid join pg_catalog.pg_namespace n on n.oid = c.relnamespace "
             "where n.nspname = $1 and c.relname = $2 and con.contype in ('c', 'u') and con.convalidated order by "
             "con.contype, con.conname",
             schema, table));
    if (!kept) co_return err(kept.error());
    for (std::size_t i = 0; i < kept->rows.size(); ++i) {
      RowView k{&*kept, i};
      auto def = k.opt("def");
      if (!def) continue;
      if (k.text("kind") == "c") {
        auto fn = co_await own_function(run, "pg_catalog.pg_constraint", k.text("oid"));
        if (!fn) co_return err(fn.error());
        if (*fn) continue;
      }
      lines.push_back("  " + *def);
    }
    // An unlogged table (or partition) stays unlogged: left logged, it
    // would write every change to the log the source chose to spare.
    std::string create = std::string(unlogged ? "create unlogged table " : "create table ") + qualified;
    auto parted = partitioning.find(qualified);
    if (parted != partitioning.end() && !parted->second.of.empty()) {
      // Its columns, their types and its key come from its parent.
      create += " partition of " + parted->second.of + " " + parted->second.bound;
    } else {
      create += " (\n";
      for (std::size_t i = 0; i < lines.size(); ++i) create += (i ? ",\n" : "") + lines[i];
      create += "\n)";
    }
    if (parted != partitioning.end() && !parted->second.key.empty()) create += " partition by " + parted->second.key;
    auto join = [](const std::vector<std::string>& list) {
      std::string joined;
      for (std::size_t i = 0; i < list.size(); ++i) joined += (i ? ", " : "") + list[i];
      return joined;
    };
    DumpRelation rel;
    rel.path = ObjectPath{{p[0], schema, "tables", table}};
    rel.relation = qualified;
    rel.create_sql = std::move(create);
    rel.name = qualified;  // the create statement is qualified, so are its rows
    rel.columns = names;
    rel.qualified = qualified;
    rel.select = "select " + join(names) + " from " + qualified;
    // A table inherited from holds its children's rows too, and those are
    // dumped with the children: the dump reads the table's own rows only.
    auto from = std::string(children ? " from only " : " from ") + qualified;
    if (identity || children) rel.dump_select = "select " + join(identity ? dumped : names) + from;
    if (identity) {
      rel.dump_columns = dumped;
      // A column generated always takes a value of the INSERT only when told.
      if (always) rel.insert_clause = "overriding system value";
    }
    // Its other indexes, made after its rows (one build over all of them
    // rather than one update per row). A key's own index comes with its
    // key; a partition's index attached to its parent's comes when the
    // parent's index is made; one calling a function of the database's own
    // is left out, as the dump carries no functions.
    auto indexes = co_await run(
        stmt("select pg_catalog.pg_get_indexdef(i.indexrelid) as def, i.indexrelid::text as oid, ic.relispartition "
             "as attached from pg_catalog.pg_index i join pg_catalog.pg_class ic on ic.oid = i.indexrelid join "
             "pg_catalog.pg_class c on c.oid = i.indrelid join pg_catalog.pg_namespace n on n.oid = c.relnamespace "
             "where n.nspname = $1 and c.relname = $2 and not exists (select 1 from pg_catalog.pg_constraint con "
             "where con.conindid = i.indexrelid and con.conrelid = i.indrelid and con.contype in ('p', 'u', 'x')) "
             "order by ic.relname",
             schema, table));
    if (!indexes) co_return err(indexes.error());
    bool in_parent = parted != partitioning.end() && !parted->second.of.empty();
    // An index of an operator class an extension makes (a trigram index)
    // comes with that extension, made ahead of the table as the types'
    // extensions are.
    auto with_extensions = [&](std::string index_oid) -> boost::asio::awaitable<std::optional<AppError>> {
      auto exts = co_await run(
          stmt("select distinct x.extname, xn.nspname from pg_catalog.pg_index i cross join lateral pg_catalog.unnest("
               "i.indclass::pg_catalog.oid[]) oc(oid) join pg_catalog.pg_depend d on d.classid = "
               "'pg_catalog.pg_opclass'::pg_catalog.regclass and d.objid = oc.oid and d.refclassid = "
               "'pg_catalog.pg_extension'::pg_catalog.regclass and d.deptype = 'e' join pg_catalog.pg_extension x on "
               "x.oid = d.refobjid join pg_catalog.pg_namespace xn on xn.oid = x.extnamespace where i.indexrelid = "
               "$1::pg_catalog.oid order by 1",
               std::move(index_oid)));
      if (!exts) co_return exts.error();
      for (std::size_t k = 0; k < exts->rows.size(); ++k) {
        RowView e{&*exts, k};
        auto ext = e.text("extname");
        if (!types.extensions.insert(ext).second) continue;
        auto ext_schema = e.text("nspname");
        types.make_schema(ext_schema);
        types.out.push_back("create extension if not exists " + quote_identifier(ext) + " with schema " +
                            quote_identifier(ext_schema) + " cascade");
      }
      co_return std::nullopt;
    };
    // An index or exclusion constraint goes after the rows unless its parent
    // makes it, or it calls a function of the database's own (which the
    // file does not carry).
    auto keep_after = [&](std::optional<std::string> def, bool from_parent, std::string_view catalog, std::string objid,
                          std::string index_oid) -> boost::asio::awaitable<std::optional<AppError>> {
      if (!def || (in_parent && from_parent)) co_return std::nullopt;
      auto fn = co_await own_function(run, catalog, objid);
      if (!fn) co_return fn.error();
      if (*fn) co_return std::nullopt;
      if (auto e = co_await with_extensions(std::move(index_oid))) co_return e;
      after.push_back(*def);
      co_return std::nullopt;
    };
    for (std::size_t i = 0; i < indexes->rows.size(); ++i) {
      RowView x{&*indexes, i};
      if (auto e = co_await keep_after(x.opt("def"), x.flag("attached"), "pg_catalog.pg_class", x.text("oid"),
                                       x.text("oid")))
        co_return err(std::move(*e));
    }
    // Its exclusion constraints, after its rows as its indexes are: each is
    // an index too.
    auto exclusions = co_await run(
        stmt("select pg_catalog.format('alter table %I.%I add constraint %I ', n.nspname, c.relname, con.conname) "
             "|| pg_catalog.pg_get_constraintdef(con.oid) as def, con.oid::text as oid, con.conindid::text as "
             "index_oid, con.conparentid <> 0 as inherited from pg_catalog.pg_constraint con join "
             "pg_catalog.pg_class c on c.oid = con.conrelid join pg_catalog.pg_namespace n on n.oid = "
             "c.relnamespace where n.nspname = $1 and c.relname = $2 and con.contype = 'x' order by con.conname",
             schema, table));
    if (!exclusions) co_return err(exclusions.error());
    for (std::size_t i = 0; i < exclusions->rows.size(); ++i) {
      RowView x{&*exclusions, i};
      if (auto e = co_await keep_after(x.opt("def"), x.flag("inherited"), "pg_catalog.pg_constraint", x.text("oid"),
                                       x.text("index_oid")))
        co_return err(std::move(*e));
    }
    rel.after_rows = std::move(after);
    // The file restores into a database that lacks the schema; public is
    // there already, and making it again would ask a right the restoring
    // person need not have.
    if (schema != "public" && schemas_made.insert(schema).second)
      rel.before_create.push_back("create schema if not exists " + quote_identifier(schema));
    // The types its columns need, made after the schema the table goes in
    // (a type may live there too).
    for (auto& made : types.out) rel.before_create.push_back(std::move(made));
    rel.dump_refusal = refusal ? std::move(refusal) : std::move(types.refusal);
    plan.relations.push_back(std::move(rel));
  }
  if (plan.relations.empty()) co_return err(AppError::internal(std::string(kThereNoTableHere)));
  // The foreign keys between the dump's tables, made after every table's
  // rows and indexes: then no order of the tables has to put a key's table
  // first (two tables may point at each other), and a key checks the
  // restored rows once. A key a partition has from its parent comes with
  // the parent's; one pointing outside the dump would stop the file where
  // its table is missing and is left out. A key the source has not
  // validated is made unvalidated again.
  {
    std::vector<std::string> schemas, names;
    for (const auto& [schema, table] : tables) {
      schemas.push_back(schema);
      names.push_back(table);
    }
    auto keys = co_await run(stmt(
        "select pg_catalog.format('alter table %I.%I add constraint %I ', n.nspname, c.relname, con.conname) || "
        "pg_catalog.pg_get_constraintdef(con.oid) as def, rn.nspname as ref_schema, rc.relname as ref_table from rows "
        "from (pg_catalog.unnest($1::pg_catalog.text[]), pg_catalog.unnest($2::pg_catalog.text[])) src(nsp, rel) join "
        "pg_catalog.pg_namespace n on n.nspname = src.nsp join pg_catalog.pg_class c on c.relnamespace = n.oid and "
        "c.relname = src.rel join pg_catalog.pg_constraint con on con.conrelid = c.oid and con.contype = 'f' and "
        "con.conparentid = 0 join pg_catalog.pg_class rc on rc.oid = con.confrelid join pg_catalog.pg_namespace rn on "
        "rn.oid = rc.relnamespace order by n.nspname, c.relname, con.conname",
        text_array(schemas), text_array(names)));
    if (!keys) co_return err(keys.error());
    for (std::size_t i = 0; i < keys->rows.size(); ++i) {
      RowView k{&*keys, i};
      auto def = k.opt("def");
      if (!def || !index.contains(qualified_name(k.text("ref_schema"), k.text("ref_table")))) continue;
      plan.relations.back().after_rows.push_back(*def);
    }
  }
  // The views of a schema or a database dump, after the keys, each after
  // the views it reads. A view is carried only where the file makes all it
  // reads: the dump's tables and views, the types the file makes and
  // pg_catalog's; one reading anything else (a table outside the dump, a
  // function of the database's own, which the dump does not carry) would
  // stop the file there, and is left out with every view that reads it.
  if (p.size() <= 2) {
    auto listed = co_await run(
        stmt("select c.oid::text as oid, pg_catalog.format('%I.%I', n.nspname, c.relname) as qualified, "
             "c.relkind::text as kind, (select r.oid::text from pg_catalog.pg_rewrite r where r.ev_class = c.oid and "
             "r.rulename = '_RETURN') as rule, case when c.relkind = 'm' then 'create materialized view ' else 'create "
             "view ' end || pg_catalog.format('%I.%I', n.nspname, c.relname) || coalesce(' with (' || "
             "pg_catalog.array_to_string(c.reloptions, ', ') || ')', '') || ' as ' || "
             "pg_catalog.rtrim(pg_catalog.pg_get_viewdef(c.oid), ';') || case when c.relkind = 'm' and not "
             "c.relispopulated then ' with no data' else '' end as def from pg_catalog.pg_class c join "
             "pg_catalog.pg_namespace n on n.oid = c.relnamespace where c.relkind in "
             "('v', 'm') and (n.nspname = $1 or ($1 = '' and n.nspname <> 'information_schema' and n.nspname not like "
             "'pg\\_%')) and not exists (select 1 from pg_catalog.pg_depend e where e.classid = "
             "'pg_catalog.pg_class'::pg_catalog.regclass and e.objid = c.oid and e.deptype = 'e') order by n.nspname, "
             "c.relname",
             // A schema's name is never empty: the empty one stands for all.
             p.size() == 2 ? p[1] : std::string()));
    if (!listed) co_return err(listed.error());
    struct View {
      std::string oid, def;
      std::vector<std::string> reads;  // the views it reads
      bool carried = true;
    };
    std::vector<View> list;
    std::map<std::string, std::size_t> by_oid;
    for (std::size_t i = 0; i < listed->rows.size(); ++i) {
      RowView v{&*listed, i};
      auto def = v.opt("def");
      auto rule = v.opt("rule");
      View view{v.text("oid"), def ? *def : std::string(), {}, def && rule};
      if (view.carried) {
        auto fn = co_await own_function(run, "pg_catalog.pg_rewrite", *rule);
        if (!fn) co_return err(fn.error());
        if (*fn) view.carried = false;
      }
      if (view.carried) {
        auto reads = co_await run(stmt(
            "select distinct d.refclassid = 'pg_catalog.pg_type'::pg_catalog.regclass as is_type, d.refobjid::text as "
            "oid, rc.relkind::text as kind, rn.nspname, rc.relname, "
            "coalesce(rn.nspname, tn.nspname) in ('pg_catalog', 'information_schema') as system from "
            "pg_catalog.pg_depend d left join pg_catalog.pg_class rc on d.refclassid = "
            "'pg_catalog.pg_class'::pg_catalog.regclass and rc.oid = d.refobjid left join pg_catalog.pg_namespace rn "
            "on rn.oid = rc.relnamespace left join pg_catalog.pg_type t on d.refclassid = "
            "'pg_catalog.pg_type'::pg_catalog.regclass and t.oid = d.refobjid left join pg_catalog.pg_namespace tn on "
            "tn.oid = t.typnamespace where d.classid = 'pg_catalog.pg_rewrite'::pg_catalog.regclass and d.objid = "
            "$1::pg_catalog.oid and d.refobjid <> $2::pg_catalog.oid and (rc.oid is not null or t.oid is not null)",
            *rule, view.oid));
        if (!reads) co_return err(reads.error());
        for (std::size_t k = 0; k < reads->rows.size(); ++k) {
          RowView r{&*reads, k};
          if (r.flag("system")) continue;
          if (r.flag("is_type")) {
            if (!types.seen.contains(r.text("oid"))) view.carried = false;
          } else if (auto kind = r.text("kind"); kind == "v" || kind == "m") {
            view.reads.push_back(r.text("oid"));
          } else if (!index.contains(qualified_name(r.text("nspname"), r.text("relname")))) {
            view.carried = false;
          }
        }
      }
      by_oid.emplace(view.oid, list.size());
      list.push_back(std::move(view));
    }
    // A view reading one left out is left out too.
    for (bool changed = true; changed;) {
      changed = false;
      for (auto& view : list) {
        if (!view.carried) continue;
        for (const auto& read : view.reads) {
          auto found = by_oid.find(read);
          if (found == by_oid.end() || !list[found->second].carried) {
            view.carried = false;
            changed = true;
            break;
          }
        }
      }
    }
    std::vector<int> state(list.size(), 0);
    auto place = [&](auto& self, std::size_t i) -> void {
      if (state[i]) return;  // a view cannot read itself through others
      state[i] = 1;
      for (const auto& read : list[i].reads) self(self, by_oid.at(read));
      plan.relations.back().after_rows.push_back(list[i].def);
    };
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].carried) place(place, i);
  }
  plan.setup = {"set standard_conforming_strings = on", "set datestyle = 'ISO, MDY'"};
  // The rows were read under C's currency ("$1,234.56", two decimals); under
  // another lc_monetary the same text reads as another amount or not at all.
  if (money) plan.setup.push_back("set lc_monetary = 'C'");
  co_return plan;
}

Answer<DumpPlan> PostgresConnection::dump_plan(ObjectPath node) {
  QV_CATALOG_RUNNER(run);
  co_return co_await read_dump_plan(std::move(*run), std::move(node));
}

}  // namespace qv::driver::postgres
