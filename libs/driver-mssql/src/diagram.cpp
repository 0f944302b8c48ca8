// A schema's entity diagram: its tables with their columns, and the foreign
// keys that leave them, from two catalogue queries.
#include "connection.h"

namespace qv::driver::mssql {

std::array<std::string, 2> diagram_statements(std::string_view database, std::string_view schema) {
  std::string d = bracket_quote(database), s = unicode_literal(schema);
  return {
      "select o.name, c.name, t.name, c.max_length, c.precision, c.scale, c.is_nullable, case when k.column_id is "
      "null then 0 else 1 end from " +
          d + ".sys.tables o join " + d + ".sys.schemas s on s.schema_id = o.schema_id join " + d +
          ".sys.columns c on c.object_id = o.object_id join " + d +
          ".sys.types t on t.user_type_id = c.user_type_id left join ( select ic.object_id, ic.column_id from " + d +
          ".sys.indexes i join " + d +
          ".sys.index_columns ic on ic.object_id = i.object_id and ic.index_id = i.index_id where i.is_primary_key = "
          "1 ) k on k.object_id = c.object_id and k.column_id = c.column_id where s.name = " +
          s + " order by o.name, c.column_id",
      "select fk.name, ps.name, pt.name, pc.name, rs.name, rt.name, rc.name from " + d + ".sys.foreign_keys fk join " +
          d + ".sys.foreign_key_columns fkc on fkc.constraint_object_id = fk.object_id join " + d +
          ".sys.tables pt on pt.object_id = fk.parent_object_id join " + d +
          ".sys.schemas ps on ps.schema_id = pt.schema_id join " + d +
          ".sys.tables rt on rt.object_id = fk.referenced_object_id join " + d +
          ".sys.schemas rs on rs.schema_id = rt.schema_id join " + d +
          ".sys.columns pc on pc.object_id = fkc.parent_object_id and pc.column_id = fkc.parent_column_id join " + d +
          ".sys.columns rc on rc.object_id = fkc.referenced_object_id and rc.column_id = fkc.referenced_column_id "
          "where ps.name = " +
          s + " order by pt.name, fk.name, fkc.constraint_column_id",
  };
}

Answer<Diagram> MssqlConnection::diagram(ObjectPath schema) {
  auto held = co_await lock_client(link_);
  if (!held) co_return err(std::move(held.error()));
  if (schema.value.size() != 2) co_return err(AppError::internal(std::string(kDiagramPath)));
  auto statements = diagram_statements(schema.value[0], schema.value[1]);
  auto cols = co_await run_rows(held->client(), statements[0]);
  if (!cols) co_return err(std::move(cols.error()));
  auto keys = co_await run_rows(held->client(), statements[1]);
  if (!keys) co_return err(std::move(keys.error()));
  Diagram d;
  const std::string& sch = schema.value[1];
  for (const auto& row : *cols) {
    std::string table = read_text_cell(row, 0).value_or("");
    std::string name = sch + "." + table;
    if (d.tables.empty() || d.tables.back().name != name)
      d.tables.push_back(DiagramTable{name, {schema.value[0], sch, "tables", table}, {}, false});
    auto nullable = read_i64_cell(row, 6);
    d.tables.back().columns.push_back(
        DiagramColumn{read_text_cell(row, 1).value_or(""),
                      render_type_name(read_text_cell(row, 2).value_or(""), read_i16_cell(row, 3), read_u8_cell(row, 4),
                                       read_u8_cell(row, 5)),
                      !nullable || *nullable != 0, read_i32_cell(row, 7) == 1});
  }
  for (const auto& row : *keys) {
    std::string name = read_text_cell(row, 0).value_or("");
    std::string from = read_text_cell(row, 1).value_or("") + "." + read_text_cell(row, 2).value_or("");
    if (d.links.empty() || d.links.back().name != name || d.links.back().from != from)
      d.links.push_back(DiagramLink{
          name, from, {}, read_text_cell(row, 4).value_or("") + "." + read_text_cell(row, 5).value_or(""), {}});
    d.links.back().from_columns.push_back(read_text_cell(row, 3).value_or(""));
    d.links.back().to_columns.push_back(read_text_cell(row, 6).value_or(""));
  }
  co_return d;
}

}  // namespace qv::driver::mssql
