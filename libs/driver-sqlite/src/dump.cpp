// Dump plans: each table's create statement and its columns, quoted.
#include "connection.h"
#include "marker.h"
#include "qv/driver/sql_names.h"
#include "qv/runtime/task.h"
#include "messages.h"

namespace qv::driver::sqlite {

namespace {

// A text as an SQL literal: apostrophes doubled.
std::string text_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

Result<DumpRelation, AppError> dump_table_item(sqlite3* db, const std::string& database, const std::string& table) {
  std::optional<std::optional<std::string>> create;
  auto r = each_row(
      db, "select sql from " + quote_identifier(database) + ".sqlite_schema where type = 'table' and name = ?1",
      {table}, [&](sqlite3_stmt* s) {
        if (!create) create = opt_text_at(s, 0);
      });
  if (!r) return err(app_error(r.error()));
  if (!create) return err(AppError::query(std::string(msg::kQueryReturnedNoRows)));
  if (!*create) return err(AppError::internal(std::string(msg::kObjectHasNoCreate)));
  DumpRelation d;
  r = each_row(db, "select name from pragma_table_xinfo(?1, ?2) where hidden = 0 order by cid", {table, database},
               [&](sqlite3_stmt* s) { d.columns.push_back(quote_identifier(text_at(s, 0))); });
  if (!r) return err(app_error(r.error()));
  d.path.value = {database, table};
  d.qualified = qualified_name(database, table);
  d.relation = d.qualified;
  d.name = quote_identifier(table);
  d.create_sql = std::move(**create);
  d.select = "select " + marked_select_list(d.columns) + " from " + d.qualified;
  d.row_form = kMarkerColumn;
  // An AUTOINCREMENT table numbers its next row past the largest number it
  // ever gave, which sqlite_sequence keeps; restored, it would start past
  // the largest restored row and give again a number the source gave to a
  // row deleted since. Its place there is put back after the rows.
  bool sequenced = false;
  r = each_row(db,
               "select 1 from " + quote_identifier(database) +
                   ".sqlite_schema where type = 'table' and name = 'sqlite_sequence'",
               {}, [&](sqlite3_stmt*) { sequenced = true; });
  if (!r) return err(app_error(r.error()));
  if (sequenced) {
    std::optional<std::int64_t> seq;
    r = each_row(db, "select seq from " + quote_identifier(database) + ".sqlite_sequence where name = ?1", {table},
                 [&](sqlite3_stmt* s) {
                   if (!seq) seq = int_at(s, 0);
                 });
    if (!r) return err(app_error(r.error()));
    if (seq) {
      auto name = text_literal(table);
      auto at = std::to_string(*seq);
      d.after_rows = {"insert into sqlite_sequence (name, seq) select " + name + ", " + at +
                          " where not exists (select 1 from sqlite_sequence where name = " + name + ")",
                      "update sqlite_sequence set seq = " + at + " where name = " + name + " and seq < " + at};
    }
  }
  return d;
}

// Whether any of the tables has a foreign key.
Result<bool, AppError> any_foreign_key(sqlite3* db, const std::string& database,
                                       const std::vector<DumpRelation>& relations) {
  bool keyed = false;
  for (const auto& rel : relations) {
    auto r = each_row(db, "select 1 from pragma_foreign_key_list(?1, ?2) limit 1", {rel.path.value.back(), database},
                      [&](sqlite3_stmt*) { keyed = true; });
    if (!r) return err(app_error(r.error()));
    if (keyed) break;
  }
  return keyed;
}

// The tables come in the order of their names, and a shell that checks
// foreign keys would refuse a row pointing at a table made later, a row
// pointing at a later row of its own table, or one pointing at a table
// outside the dump. The keys are checked again by the rows written after
// the restore.
Result<DumpPlan, AppError> with_key_checks_off(sqlite3* db, const std::string& database, DumpPlan plan) {
  auto keyed = any_foreign_key(db, database, plan.relations);
  if (!keyed) return err(std::move(keyed.error()));
  if (*keyed) plan.setup.push_back("pragma foreign_keys = off");
  return plan;
}

}  // namespace

Answer<DumpPlan> SqliteConnection::dump_plan(ObjectPath node) {
  const auto& seg = node.value;
  if (seg.size() != 1 && seg.size() != 2) co_return err(AppError::internal(std::string(msg::kDumpNeedsTableDatabase)));
  auto g = co_await take_lock(*h_);
  if (!g) co_return err(std::move(g.error()));
  sqlite3* db = h_->db();
  DumpPlan plan;
  if (seg.size() == 2) {
    auto item = dump_table_item(db, seg[0], seg[1]);
    if (!item) co_return err(std::move(item.error()));
    plan.relations.push_back(std::move(*item));
    co_return with_key_checks_off(db, seg[0], std::move(plan));
  }
  std::vector<std::string> names;
  auto r = each_row(db,
                    "select name from pragma_table_list where schema = ?1 and type = 'table' and name not like "
                    "'sqlite\\_%' escape '\\' order by name",
                    {seg[0]}, [&](sqlite3_stmt* s) { names.push_back(text_at(s, 0)); });
  if (!r) co_return err(app_error(r.error()));
  if (names.empty()) co_return err(AppError::internal(std::string(msg::kThereNoTableHere)));
  for (const auto& name : names) {
    auto item = dump_table_item(db, seg[0], name);
    if (!item) co_return err(std::move(item.error()));
    plan.relations.push_back(std::move(*item));
  }
  co_return with_key_checks_off(db, seg[0], std::move(plan));
}

}  // namespace qv::driver::sqlite
