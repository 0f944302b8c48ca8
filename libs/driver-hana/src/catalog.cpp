// The object tree, search and outline of a HANA connection, from the
// server's system views; compared names enter the statements as literals.
#include <charconv>

#include "connection.h"
#include "messages.h"
#include "qv/core/unicode_case.h"
#include "qv/driver/sql_names.h"

namespace qv::driver::hana {

namespace {

std::optional<std::string> cell(const CellRow& row, std::size_t i) { return i < row.size() ? row[i] : std::nullopt; }

std::optional<std::uint64_t> count_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::uint64_t v = 0;
  auto r = std::from_chars(text->data(), text->data() + text->size(), v);
  if (r.ec != std::errc() || r.ptr != text->data() + text->size()) return std::nullopt;
  return v;
}

std::optional<TreeNode> schema_node(const CellRow& row) {
  auto name = cell(row, 0);
  if (!name) return std::nullopt;
  TreeNode n;
  n.path = ObjectPath{{*name}};
  n.kind = NodeKind::Schema;
  n.name = *name;
  n.qualified = quote_identifier(*name);
  n.has_children = true;
  return n;
}

std::optional<TreeNode> relation_node(const std::string& schema, const CellRow& row) {
  auto name = cell(row, 0);
  if (!name) return std::nullopt;
  TreeNode n;
  n.path = ObjectPath{{schema, *name}};
  n.kind = cell(row, 1) == std::optional<std::string>("view") ? NodeKind::View : NodeKind::Table;
  n.name = *name;
  n.qualified = qualified_name(schema, *name);
  n.has_children = true;
  n.comment = cell(row, 2);
  n.approx_rows = count_of(cell(row, 3));
  if (auto column = cell(row, 4)) n.detail = *column == "TRUE" ? "column store" : "row store";
  return n;
}

std::optional<TreeNode> column_node(const std::string& schema, const std::string& relation, const CellRow& row) {
  auto name = cell(row, 0);
  if (!name) return std::nullopt;
  TreeNode n;
  n.path = ObjectPath{{schema, relation, *name}};
  n.kind = NodeKind::Column;
  n.name = *name;
  n.has_children = false;
  n.detail = column_type_text(cell(row, 1), cell(row, 2), cell(row, 3));
  n.comment = cell(row, 6);
  if (cell(row, 7) == std::optional<std::string>("TRUE")) n.badges.push_back(NodeBadge::PrimaryKey);
  if (cell(row, 4) == std::optional<std::string>("FALSE")) n.badges.push_back(NodeBadge::NotNull);
  return n;
}

// Fills each "{}" of a catalogue statement with the next text.
std::string statement_with(std::string_view pattern, std::initializer_list<std::string_view> args) {
  return fill(pattern, args);
}

constexpr std::string_view kSchemas =
    "select SCHEMA_NAME from SYS.SCHEMAS where HAS_PRIVILEGES = 'TRUE' order by SCHEMA_NAME";
constexpr std::string_view kRelations =
    "select t.TABLE_NAME, 'table', t.COMMENTS, m.RECORD_COUNT, t.IS_COLUMN_TABLE from SYS.TABLES t left join "
    "SYS.M_TABLES m on m.SCHEMA_NAME = t.SCHEMA_NAME and m.TABLE_NAME = t.TABLE_NAME where t.SCHEMA_NAME = {} union "
    "all select v.VIEW_NAME, 'view', v.COMMENTS, null, null from SYS.VIEWS v where v.SCHEMA_NAME = {} order by 1";
constexpr std::string_view kColumns =
    "select c.COLUMN_NAME, c.DATA_TYPE_NAME, c.LENGTH, c.SCALE, c.IS_NULLABLE, c.DEFAULT_VALUE, c.COMMENTS, case when "
    "k.COLUMN_NAME is null then 'FALSE' else 'TRUE' end from SYS.TABLE_COLUMNS c left join SYS.CONSTRAINTS k on "
    "k.SCHEMA_NAME = c.SCHEMA_NAME and k.TABLE_NAME = c.TABLE_NAME and k.COLUMN_NAME = c.COLUMN_NAME and "
    "k.IS_PRIMARY_KEY = 'TRUE' where c.SCHEMA_NAME = {} and c.TABLE_NAME = {} union all select v.COLUMN_NAME, "
    "v.DATA_TYPE_NAME, v.LENGTH, v.SCALE, v.IS_NULLABLE, v.DEFAULT_VALUE, v.COMMENTS, 'FALSE' from SYS.VIEW_COLUMNS v "
    "where v.SCHEMA_NAME = {} and v.VIEW_NAME = {} order by 1";
constexpr std::string_view kSearch =
    "select SCHEMA_NAME, '', '' from SYS.SCHEMAS where HAS_PRIVILEGES = 'TRUE' and upper(SCHEMA_NAME) like {} union "
    "all select SCHEMA_NAME, TABLE_NAME, '' from SYS.TABLES where upper(TABLE_NAME) like {} union all select "
    "SCHEMA_NAME, VIEW_NAME, '' from SYS.VIEWS where upper(VIEW_NAME) like {} union all select SCHEMA_NAME, "
    "TABLE_NAME, COLUMN_NAME from SYS.TABLE_COLUMNS where upper(COLUMN_NAME) like {} order by 1, 2, 3 limit {}";

}  // namespace

std::string literal(std::string_view name) {
  std::string out = "'";
  for (char c : name) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out + "'";
}

std::string column_type_text(const std::optional<std::string>& type, const std::optional<std::string>& length,
                             const std::optional<std::string>& scale) {
  if (!type) return std::string();
  if (scale && *type == "DECIMAL") return length ? *type + "(" + *length + ", " + *scale + ")" : *type;
  if (length && (*type == "CHAR" || *type == "NCHAR" || *type == "VARCHAR" || *type == "NVARCHAR"))
    return *type + "(" + *length + ")";
  return *type;
}

std::string search_pattern(std::string_view needle) {
  std::string upper = text::unicode_upper(needle), escaped;
  for (char c : upper) {
    if (c == '\\' || c == '%' || c == '_') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return literal("%" + escaped + "%") + " escape '\\'";
}

Answer<std::vector<TreeNode>> HanaConnection::children(ObjectPath node, bool) {
  auto shared = live();
  if (!shared) co_return err(closed_error());
  const auto& names = node.value;
  std::string statement;
  if (names.empty()) statement = std::string(kSchemas);
  else if (names.size() == 1) statement = statement_with(kRelations, {literal(names[0]), literal(names[0])});
  else if (names.size() == 2)
    statement = statement_with(kColumns, {literal(names[0]), literal(names[1]), literal(names[0]), literal(names[1])});
  else co_return std::vector<TreeNode>{};
  auto rows = co_await query_rows(shared, std::move(statement));
  if (!rows) co_return err(std::move(rows).error());
  std::vector<TreeNode> out;
  for (const auto& row : *rows) {
    std::optional<TreeNode> n = names.empty()       ? schema_node(row)
                                : names.size() == 1 ? relation_node(names[0], row)
                                                    : column_node(names[0], names[1], row);
    if (n) out.push_back(std::move(*n));
  }
  co_return out;
}

Answer<std::vector<TreeNode>> HanaConnection::search(std::string needle, std::uint32_t limit) {
  auto shared = live();
  if (!shared) co_return err(closed_error());
  std::string term = search_pattern(needle);
  auto rows = co_await query_rows(
      shared, statement_with(kSearch, {term, term, term, term, std::to_string(limit == 0 ? 1 : limit)}));
  if (!rows) co_return err(std::move(rows).error());
  std::vector<TreeNode> out;
  for (const auto& row : *rows) {
    auto schema = cell(row, 0);
    if (!schema) continue;
    std::string object = cell(row, 1).value_or(""), column = cell(row, 2).value_or("");
    TreeNode n;
    if (!column.empty() && !object.empty()) {
      n.path = ObjectPath{{*schema, object, column}};
      n.kind = NodeKind::Column;
      n.name = column;
      n.detail = *schema + "." + object;
    } else if (!object.empty()) {
      n.path = ObjectPath{{*schema, object}};
      n.kind = NodeKind::Table;
      n.name = object;
      n.has_children = true;
      n.detail = *schema;
    } else {
      n.path = ObjectPath{{*schema}};
      n.kind = NodeKind::Schema;
      n.name = *schema;
      n.has_children = true;
    }
    out.push_back(std::move(n));
  }
  co_return out;
}

}  // namespace qv::driver::hana
