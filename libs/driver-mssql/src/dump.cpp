// What a dump of a table, a schema or a database writes: per table, the
// create statement that recreates it and the select that reads its rows with
// a marker column telling the writer which values are binary.
#include "connection.h"
#include "qv/driver-mssql/messages.h"

namespace qv::driver::mssql {

namespace {

struct DumpColumn {
  std::string name;
  std::string type;
  std::string type_name;
  std::optional<std::int64_t> nullable;
  std::optional<std::string> computed;
  std::optional<std::string> default_value;
};

std::string joined_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + bracket_quote(names[i]);
  return out;
}

Answer<DumpRelation> plan_table(tds::TdsClient& client, const std::string& db, const std::string& schema,
                                const std::string& table) {
  std::string d = bracket_quote(db), s = unicode_literal(schema), t = unicode_literal(table);
  auto rows = co_await run_rows(
      client,
      "select c.name, t.name, c.max_length, c.precision, c.scale, c.is_nullable, cc.definition, d.definition from " +
          d + ".sys.columns c join " + d + ".sys.objects o on o.object_id = c.object_id join " + d +
          ".sys.schemas s on s.schema_id = o.schema_id join " + d +
          ".sys.types t on t.user_type_id = c.user_type_id left join " + d +
          ".sys.computed_columns cc on cc.object_id = c.object_id and cc.column_id = c.column_id left join " + d +
          ".sys.default_constraints d on d.object_id = c.default_object_id where s.name = " + s + " and o.name = " + t +
          " and o.type = 'U' and c.generated_always_type = 0 and t.name <> 'timestamp' order by c.column_id");
  if (!rows) co_return err(std::move(rows.error()));
  if (rows->empty()) {
    auto exists =
        co_await run_rows(client, "select 1 from " + d + ".sys.objects o          join " + d +
                                      ".sys.schemas s on s.schema_id = o.schema_id          where s.name = " + s +
                                      " and o.name = " + t + " and o.type = 'U'");
    if (!exists) co_return err(std::move(exists.error()));
    co_return err(AppError::internal(exists->empty() ? "there is no table of that name here"
                                                     : "that object has no column a dump could write"));
  }
  std::vector<DumpColumn> cols;
  for (const auto& row : *rows) {
    DumpColumn c;
    c.name = read_text_cell(row, 0).value_or("");
    c.type = read_text_cell(row, 1).value_or("");
    c.type_name = render_type_name(c.type, read_i16_cell(row, 2), read_u8_cell(row, 3), read_u8_cell(row, 4));
    c.nullable = read_i64_cell(row, 5);
    c.computed = read_text_cell(row, 6);
    c.default_value = read_text_cell(row, 7);
    cols.push_back(std::move(c));
  }
  auto key = co_await run_rows(
      client,
      "select c.name from " + d + ".sys.indexes i join " + d + ".sys.objects o on o.object_id = i.object_id join " + d +
          ".sys.schemas s on s.schema_id = o.schema_id join " + d +
          ".sys.index_columns ic on ic.object_id = i.object_id and ic.index_id = i.index_id and "
          "ic.is_included_column = 0 join " +
          d + ".sys.columns c on c.object_id = ic.object_id and c.column_id = ic.column_id where s.name = " + s +
          " and o.name = " + t + " and i.is_primary_key = 1 order by ic.key_ordinal");
  if (!key) co_return err(std::move(key.error()));
  std::vector<std::string> key_names;
  for (const auto& row : *key)
    if (auto n = read_text_cell(row, 0)) key_names.push_back(std::move(*n));

  std::vector<std::string> lines;
  std::vector<std::string> written;
  std::string marker;
  for (const auto& c : cols) {
    std::string line = "  " + bracket_quote(c.name);
    if (c.computed) {
      line += " as " + *c.computed;
    } else {
      line += " " + c.type_name;
      if (!c.nullable || *c.nullable == 0) line += " not null";
      if (c.default_value) line += " default " + *c.default_value;
      written.push_back(c.name);
      marker += c.type == "binary" || c.type == "varbinary" || c.type == "image" ? 'x' : 'u';
    }
    lines.push_back(std::move(line));
  }
  if (!key_names.empty()) lines.push_back("  primary key (" + joined_names(key_names) + ")");
  std::string body;
  for (std::size_t i = 0; i < lines.size(); ++i) body += (i ? ",\n" : "") + lines[i];

  DumpRelation r;
  r.path = ObjectPath{{db, schema, "tables", table}};
  r.name = two_part_name(schema, table);
  r.qualified = r.name;
  r.relation = bracket_quote(db) + "." + r.name;
  r.create_sql = "create table " + r.name + " (\n" + body + "\n)";
  for (const auto& n : written) r.columns.push_back(bracket_quote(n));
  r.select = "select " + joined_names(written) + ", " + unicode_literal(marker) + " from " + r.relation;
  r.row_form = kMarkerColumn;
  co_return r;
}

}  // namespace

Answer<DumpPlan> MssqlConnection::dump_plan(ObjectPath node) {
  auto held = co_await lock_client(link_);
  if (!held) co_return err(std::move(held.error()));
  const auto& p = node.value;
  std::vector<std::pair<std::string, std::string>> tables;
  if (p.size() == 4) {
    tables.emplace_back(p[1], p[3]);
  } else if (p.size() == 1 || p.size() == 2) {
    std::string d = bracket_quote(p[0]);
    auto rows = co_await run_rows(held->client(),
                                  "select s.name, o.name from " + d + ".sys.objects o join " + d +
                                      ".sys.schemas s on s.schema_id = o.schema_id where o.type = 'U' and "
                                      "o.is_ms_shipped = 0" +
                                      (p.size() == 2 ? " and s.name = " + unicode_literal(p[1]) : std::string()) +
                                      " order by s.name, o.name");
    if (!rows) co_return err(std::move(rows.error()));
    for (const auto& row : *rows) {
      auto s = read_text_cell(row, 0), t = read_text_cell(row, 1);
      if (s && t) tables.emplace_back(*s, *t);
    }
    if (tables.empty()) co_return err(AppError::internal(std::string(kThereNoTableHere)));
  } else {
    co_return err(AppError::internal(std::string(kDumpNeedsTableSchema)));
  }
  DumpPlan plan;
  for (const auto& [schema, table] : tables) {
    auto r = co_await plan_table(held->client(), p[0], schema, table);
    if (!r) co_return err(std::move(r.error()));
    plan.relations.push_back(std::move(*r));
  }
  co_return plan;
}

}  // namespace qv::driver::mssql
