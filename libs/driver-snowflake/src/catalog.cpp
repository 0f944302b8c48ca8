// The tree and search: the catalogue's statements and what is made of their
// rows: databases and schemas from the show commands, relations and columns
// from the database's INFORMATION_SCHEMA, search likewise.

#include <charconv>

#include "qv/core/ascii_case.h"
#include "qv/core/unicode_case.h"
#include "qv/core/text_util.h"
#include "connection.h"
#include "qv/driver-snowflake/snowflake.h"

namespace qv::driver::snowflake {

namespace sql {

std::string schemas(std::string_view database) { return "show schemas in database " + quote_identifier(database); }

std::string relations(std::string_view database, std::string_view schema) {
  return "select TABLE_NAME, TABLE_TYPE, ROW_COUNT, COMMENT from " + quote_identifier(database) +
         ".INFORMATION_SCHEMA.TABLES where TABLE_SCHEMA = " + quote_string_literal(schema) + " order by TABLE_NAME";
}

std::string columns(std::string_view database, std::string_view schema, std::string_view table) {
  return "select COLUMN_NAME, DATA_TYPE, IS_NULLABLE, COLUMN_DEFAULT, COMMENT from " + quote_identifier(database) +
         ".INFORMATION_SCHEMA.COLUMNS where TABLE_SCHEMA = " + quote_string_literal(schema) +
         " and TABLE_NAME = " + quote_string_literal(table) + " order by ORDINAL_POSITION";
}

std::string search(std::string_view database, std::string_view needle, std::uint32_t limit) {
  std::string upper = text::unicode_upper(needle);
  std::string escaped;
  for (char c : upper) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '%') escaped += "\\%";
    else if (c == '_') escaped += "\\_";
    else escaped += c;
  }
  std::string like = quote_string_literal("%" + escaped + "%") + " escape " + quote_string_literal("\\");
  std::string db = quote_identifier(database);
  return "select TABLE_SCHEMA, TABLE_NAME, '' from " + db + ".INFORMATION_SCHEMA.TABLES where upper(TABLE_NAME) like " +
         like + " union all select TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME from " + db +
         ".INFORMATION_SCHEMA.COLUMNS where upper(COLUMN_NAME) like " + like + " order by 1, 2, 3 limit " +
         std::to_string(limit == 0 ? 1 : limit);
}

}  // namespace sql

namespace {

std::optional<std::size_t> column_index(const RowsetReading& r, std::string_view name) {
  for (std::size_t i = 0; i < r.columns.size(); ++i)
    if (qv::text::ascii_iequals(r.columns[i].name, name)) return i;
  return std::nullopt;
}

std::optional<std::string> cell(const Row& row, std::optional<std::size_t> at) {
  if (!at || *at >= row.size()) return std::nullopt;
  return row[*at];
}

}  // namespace

std::vector<TreeNode> nodes_of(const ObjectPath& path, const RowsetReading& reading) {
  const auto& p = path.value;
  std::vector<TreeNode> out;
  std::string_view key_name = p.empty() || p.size() == 1 ? "name" : p.size() == 2 ? "table_name" : "column_name";
  auto key = column_index(reading, key_name);
  auto type = column_index(reading, p.size() == 2 ? "table_type" : "data_type");
  auto rows = column_index(reading, "row_count");
  auto nullable = column_index(reading, "is_nullable");
  auto comment = column_index(reading, "comment");
  for (const auto& row : reading.rows) {
    auto name = cell(row, key);
    if (!name) continue;
    TreeNode n;
    n.path.value = p;
    n.path.value.push_back(*name);
    n.name = *name;
    n.has_children = p.size() < 3;
    std::string qualified;
    for (const auto& s : n.path.value) qualified += (qualified.empty() ? "" : ".") + quote_identifier(s);
    switch (p.size()) {
      case 0:
        n.kind = NodeKind::Database;
        n.qualified = qualified;
        break;
      case 1:
        n.kind = NodeKind::Schema;
        n.qualified = qualified;
        break;
      case 2: {
        auto t = cell(row, type);
        n.kind = t && qv::text::ascii_iequals(*t, "view") ? NodeKind::View : NodeKind::Table;
        n.qualified = qualified;
        if (auto count = cell(row, rows)) {
          std::uint64_t v = 0;
          auto r = std::from_chars(count->data(), count->data() + count->size(), v);
          if (r.ec == std::errc() && r.ptr == count->data() + count->size()) n.approx_rows = v;
        }
        n.comment = cell(row, comment);
        break;
      }
      default: {
        n.kind = NodeKind::Column;
        n.detail = cell(row, type);
        if (auto nn = cell(row, nullable); nn && qv::text::ascii_iequals(*nn, "no"))
          n.badges.push_back(NodeBadge::NotNull);
        n.comment = cell(row, comment);
      }
    }
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<TreeNode> search_hits(std::string_view database, const RowsetReading& reading) {
  std::vector<TreeNode> out;
  for (const auto& row : reading.rows) {
    if (row.empty() || !row[0]) continue;
    std::string table = row.size() > 1 && row[1] ? *row[1] : std::string();
    bool column_hit = row.size() > 2 && row[2] && !row[2]->empty();
    TreeNode n;
    n.path.value = {std::string(database), *row[0], table};
    if (column_hit) {
      n.path.value.push_back(*row[2]);
      n.kind = NodeKind::Column;
      n.name = *row[2];
      n.detail = *row[0] + "." + table;
    } else {
      n.kind = NodeKind::Table;
      n.name = table;
      n.has_children = true;
      n.detail = *row[0];
    }
    out.push_back(std::move(n));
  }
  return out;
}

Answer<std::vector<TreeNode>> SnowflakeConnection::children(ObjectPath node, bool) {
  if (closed_) co_return err(closed_error());
  const auto& p = node.value;
  std::string statement;
  switch (p.size()) {
    case 0: statement = std::string(sql::kDatabases); break;
    case 1: statement = sql::schemas(p[0]); break;
    case 2: statement = sql::relations(p[0], p[1]); break;
    case 3: statement = sql::columns(p[0], p[1], p[2]); break;
    default: co_return std::vector<TreeNode>{};
  }
  auto reading = co_await read_catalogue(login_, std::move(statement));
  if (!reading) co_return err(std::move(reading).error());
  co_return nodes_of(node, *reading);
}

Answer<std::vector<TreeNode>> SnowflakeConnection::search(std::string needle, std::uint32_t limit) {
  if (closed_) co_return err(closed_error());
  // Search reads one database's INFORMATION_SCHEMA; without one there is
  // nothing to ask.
  if (login_->database.empty()) co_return std::vector<TreeNode>{};
  auto reading = co_await read_catalogue(login_, sql::search(login_->database, needle, limit));
  if (!reading) co_return err(std::move(reading).error());
  co_return search_hits(login_->database, *reading);
}

}  // namespace qv::driver::snowflake
