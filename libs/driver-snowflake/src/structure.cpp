// The snapshot of one schema for a comparison: its tables' columns from
// the database's INFORMATION_SCHEMA.
#include <charconv>

#include "connection.h"
#include "qv/driver-snowflake/snowflake.h"

namespace qv::driver::snowflake {

namespace sql {

std::string snapshot(std::string_view database, std::string_view schema) {
  return "select TABLE_NAME, COLUMN_NAME, DATA_TYPE, IS_NULLABLE, COLUMN_DEFAULT, ORDINAL_POSITION from " +
         quote_identifier(database) +
         ".INFORMATION_SCHEMA.COLUMNS where TABLE_SCHEMA = " + quote_string_literal(schema) +
         " order by TABLE_NAME, ORDINAL_POSITION";
}

}  // namespace sql

SchemaSnapshot snapshot_of(std::string_view schema, const RowsetReading& reading) {
  SchemaSnapshot s;
  s.schema = std::string(schema);
  for (const auto& row : reading.rows) {
    if (row.empty() || !row[0]) continue;
    if (s.tables.empty() || s.tables.back().name != *row[0]) {
      SnapshotTable t;
      t.name = *row[0];
      t.kind = NodeKind::Table;
      s.tables.push_back(std::move(t));
    }
    auto at = [&](std::size_t i) { return i < row.size() ? row[i] : std::nullopt; };
    SnapshotColumn c;
    c.name = at(1).value_or("");
    c.type_name = at(2).value_or("");
    c.nullable = at(3) != std::optional<std::string>("NO");
    c.default_value = at(4);
    if (auto p = at(5)) {
      std::string_view t = *p;
      if (t.starts_with('+')) t.remove_prefix(1);
      std::uint32_t v = 0;
      auto r = std::from_chars(t.data(), t.data() + t.size(), v);
      c.position = !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size() && (*p)[0] != '-' ? v : 0;
    }
    s.tables.back().columns.push_back(std::move(c));
  }
  return s;
}

Answer<SchemaSnapshot> SnowflakeConnection::snapshot(ObjectPath schema) {
  if (closed_) co_return err(closed_error());
  if (schema.value.size() != 2) co_return err(AppError::internal(std::string(kSnapshotPath)));
  auto reading = co_await read_catalogue(login_, sql::snapshot(schema.value[0], schema.value[1]));
  if (!reading) co_return err(std::move(reading).error());
  co_return snapshot_of(schema.value[1], *reading);
}

}  // namespace qv::driver::snowflake
