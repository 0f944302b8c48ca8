// Dump plans: the tables of a schema, each with its create statement and a
// select that casts every column to text.
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "catalog_rows.h"
#include "qv/driver/sql_names.h"
#include "qv/driver-duckdb/messages.h"

namespace qv::driver::duckdb {

std::string trim_create(std::string_view sql) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(sql.data(), static_cast<std::int32_t>(sql.size())));
  std::int32_t e = u.length();
  while (e > 0 && u_isUWhiteSpace(u.char32At(u.moveIndex32(e, -1)))) e = u.moveIndex32(e, -1);
  while (e > 0 && u.charAt(e - 1) == u';') --e;
  std::string out;
  u.tempSubStringBetween(0, e).toUTF8String(out);
  return out;
}

namespace {

constexpr std::string_view kDumpTables =
    "select table_name from duckdb_tables() where database_name = ?1 and schema_name = ?2 order by table_name";
constexpr std::string_view kDumpCreate =
    "select sql from duckdb_tables() where database_name = ?1 and schema_name = ?2 and table_name = ?3";
constexpr std::string_view kDumpColumns =
    "select column_name from information_schema.columns where table_catalog = ?1 and table_schema = ?2 and "
    "table_name = ?3 order by ordinal_position";

Result<DumpRelation, AppError> plan_table(duckdb_connection con, const std::string& db, const std::string& schema,
                                          const std::string& table) {
  auto params = texts({db, schema, table});
  bool found = false;
  std::optional<std::string> sql;
  auto r = each_row(con, kDumpCreate, params, [&](RowCursor& c) -> RowResult {
    if (found) return {};
    found = true;
    auto s = c.optional_text_at(0);
    if (!s) return err(s.error());
    sql = *s;
    return {};
  });
  if (!r) return err(r.error());
  if (!found) return err(AppError::internal(std::string(kThereNoTableName)));
  if (!sql) return err(AppError::internal(std::string(kObjectHasNoCreate)));
  std::vector<std::string> names;
  r = each_row(con, kDumpColumns, params, [&](RowCursor& c) -> RowResult {
    auto n = c.text_at(0);
    if (!n) return err(n.error());
    names.push_back(*n);
    return {};
  });
  if (!r) return err(r.error());
  if (names.empty()) return err(AppError::internal(std::string(kObjectHasNoColumn)));
  DumpRelation rel;
  rel.path = ObjectPath{{db, schema, table}};
  rel.create_sql = trim_create(*sql);
  rel.name = quote_identifier(table);
  rel.qualified = quoted_path({db, schema, table});
  rel.relation = rel.qualified;
  std::string select = "select ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string q = quote_identifier(names[i]);
    if (i) select += ", ";
    select += "cast(" + q + " as varchar) as " + q;
    rel.columns.push_back(std::move(q));
  }
  rel.select = select + " from " + rel.qualified;
  return rel;
}

}  // namespace

Result<DumpPlan, AppError> read_dump_plan(duckdb_connection con, const std::vector<std::string>& p) {
  DumpPlan plan;
  std::vector<std::string> tables;
  if (p.size() == 3) {
    tables.push_back(p[2]);
  } else if (p.size() == 2) {
    auto r = each_row(con, kDumpTables, texts({p[0], p[1]}), [&](RowCursor& c) -> RowResult {
      auto n = c.text_at(0);
      if (!n) return err(n.error());
      tables.push_back(*n);
      return {};
    });
    if (!r) return err(r.error());
  } else {
    return err(AppError::internal(std::string(kDumpNeedsTableSchema)));
  }
  for (const auto& t : tables) {
    auto rel = plan_table(con, p[0], p[1], t);
    if (!rel) return err(std::move(rel.error()));
    plan.relations.push_back(std::move(*rel));
  }
  if (plan.relations.empty()) return err(AppError::internal(std::string(kThereNoTableHere)));
  return plan;
}

}  // namespace qv::driver::duckdb
