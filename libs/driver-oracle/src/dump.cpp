// The plan of a dump: the server's own definition of each table, without
// segment and storage clauses or terminator, and a select of its columns.
#include "connection.h"
#include "qv/driver-oracle/messages.h"
#include "rows.h"

namespace qv::driver::oracle {

const std::string_view kDumpTransform =
    "begin dbms_metadata.set_transform_param(dbms_metadata.session_transform, 'SEGMENT_ATTRIBUTES', false); "
    "dbms_metadata.set_transform_param(dbms_metadata.session_transform, 'STORAGE', false); "
    "dbms_metadata.set_transform_param(dbms_metadata.session_transform, 'SQLTERMINATOR', false); "
    "dbms_metadata.set_transform_param(dbms_metadata.session_transform, 'PRETTY', true); end;";

std::string normalise_ddl(std::string_view ddl) {
  std::string_view s = trim_unicode_space(ddl);
  while (!s.empty() && s.back() == ';') s.remove_suffix(1);
  // White space at the end only: what is left after the semicolons.
  std::string_view tail = trim_unicode_space(s);
  std::size_t lead = static_cast<std::size_t>(tail.data() - s.data());
  return std::string(s.substr(0, lead + tail.size()));
}

Answer<DumpPlan> OracleConnection::dump_plan(ObjectPath node) {
  auto h = open_holder();
  if (!h) co_return err(closed_error());
  const auto& p = node.value;
  if (p.size() != 1 && p.size() != 2)
    co_return err(AppError::internal(std::string(kDumpTakenSchemaTable) + std::to_string(p.size()) + " levels deep"));
  const std::string& schema = p[0];
  if (auto t = co_await statement(h, std::string(kDumpTransform)); !t) co_return err(std::move(t.error()));
  std::vector<std::string> tables;
  if (p.size() == 2) {
    tables.push_back(p[1]);
  } else {
    auto rows = co_await catalogue(
        h, "select table_name from all_tables where owner = " + text_literal(schema) + " order by table_name");
    if (!rows) co_return err(std::move(rows.error()));
    for (const auto& r : *rows)
      if (auto t = cell_text(r, 0)) tables.push_back(*t);
  }
  DumpPlan plan;
  for (const auto& table : tables) {
    auto cols = co_await catalogue(h, "select column_name from all_tab_cols where owner = " + text_literal(schema) +
                                          " and table_name = " + text_literal(table) +
                                          " and virtual_column = 'NO' and hidden_column = 'NO' order by column_id");
    if (!cols) co_return err(std::move(cols.error()));
    std::vector<std::string> names;
    for (const auto& r : *cols)
      if (auto c = cell_text(r, 0)) names.push_back(*c);
    if (names.empty())
      co_return err(AppError::internal(schema + "." + table + " names no column this dump could write"));
    auto ddl = co_await catalogue(h, "select dbms_metadata.get_ddl('TABLE', " + text_literal(table) + ", " +
                                         text_literal(schema) + ") from dual");
    if (!ddl) co_return err(std::move(ddl.error()));
    if (ddl->empty() || !cell_text((*ddl)[0], 0))
      co_return err(AppError::internal(std::string(kServerDescribedNoTable) + schema + "." + table));
    DumpRelation rel;
    rel.path = two_part_path(schema, table);
    rel.qualified = qualified_pair(schema, table);
    rel.relation = rel.qualified;
    rel.name = rel.qualified;
    rel.row_limit = 1;
    rel.create_sql = normalise_ddl(*(*ddl)[0][0]);
    std::string select = "select ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      rel.columns.push_back(quoted_name(names[i]));
      if (i) select += ", ";
      select += rel.columns.back();
    }
    rel.select = select + " from " + rel.qualified;
    rel.row_form = static_cast<std::uint8_t>(LiteralKind::PlainText);
    plan.relations.push_back(std::move(rel));
  }
  if (plan.relations.empty()) co_return err(AppError::internal(std::string(kThereNoTableHere)));
  for (auto s : kSessionSetup) plan.setup.emplace_back(s);
  co_return plan;
}

}  // namespace qv::driver::oracle
