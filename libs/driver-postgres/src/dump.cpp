// The dump plan of a node of the tree.
#include "connection.h"
#include "qv/driver/sql_names.h"
#include "catalog_rows.h"
#include "qv/driver-postgres/catalog.h"
#include "qv/driver-postgres/messages.h"
#include "qv/driver/refusal.h"

namespace qv::driver::postgres {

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
    // A generated column is made again from its expression, so the restored
    // rows have it too; it takes no value of its own, and neither does an
    // identity column, which the server numbers.
    auto cols = co_await run(stmt(
        "select a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod) as rendered, a.attnotnull, "
        "a.attgenerated::text as generated, pg_catalog.pg_get_expr(d.adbin, d.adrelid) as expression from "
        "pg_catalog.pg_attribute a join pg_catalog.pg_class c on c.oid = a.attrelid join pg_catalog.pg_namespace n "
        "on n.oid = c.relnamespace left join pg_catalog.pg_attrdef d on d.adrelid = a.attrelid and d.adnum = "
        "a.attnum where n.nspname = $1 and c.relname = $2 and c.relkind = 'r' and a.attnum > 0 and not "
        "a.attisdropped and a.attidentity = '' order by a.attnum",
        schema, table));
    if (!cols) co_return err(cols.error());
    std::vector<std::string> lines, names;
    for (std::size_t i = 0; i < cols->rows.size(); ++i) {
      RowView r{&*cols, i};
      auto rendered = r.opt("rendered");
      if (!rendered) continue;
      auto quoted = quote_identifier(r.text("attname"));
      std::string line = "  " + quoted + " " + *rendered;
      auto expression = r.opt("expression");
      if (r.text("generated") == "s" && expression) line += " generated always as (" + *expression + ") stored";
      else names.push_back(quoted);
      lines.push_back(line + (r.flag("attnotnull") ? " not null" : ""));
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
    // A key over an identity column names a column the create statement
    // leaves out, and would make that statement fail: it is left out.
    auto key = co_await run(stmt(
        "select pg_catalog.pg_get_constraintdef(con.oid) as def, not exists (select 1 from pg_catalog.pg_attribute "
        "a where a.attrelid = con.conrelid and a.attnum = any (con.conkey) and a.attidentity <> '') as dumped from "
        "pg_catalog.pg_constraint con join pg_catalog.pg_class c on c.oid = con.conrelid join "
        "pg_catalog.pg_namespace n on n.oid = c.relnamespace where n.nspname = $1 and c.relname = $2 and "
        "con.contype = 'p'",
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

Answer<DumpPlan> PostgresConnection::dump_plan(ObjectPath node) {
  QV_CATALOG_RUNNER(run);
  co_return co_await read_dump_plan(std::move(*run), std::move(node));
}

}  // namespace qv::driver::postgres
