// Names in SQL text, declared types, and the readings of catalogue rows.
#include "qv/driver-mssql/mssql.h"

namespace qv::driver::mssql {

namespace {
std::string doubled(std::string_view s, char c) {
  std::string out;
  out.reserve(s.size() + 2);
  for (char ch : s) {
    out.push_back(ch);
    if (ch == c) out.push_back(c);
  }
  return out;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

const tds::ColumnValue* cell_at(const tds::ResultRow& row, std::size_t index) {
  auto c = tds::row_cell(row, index);
  return c ? *c : nullptr;
}
}  // namespace

std::string bracket_quote(std::string_view name) { return "[" + doubled(name, ']') + "]"; }
std::string unicode_literal(std::string_view text) { return "N'" + doubled(text, '\'') + "'"; }
std::string two_part_name(std::string_view schema, std::string_view name) {
  return bracket_quote(schema) + "." + bracket_quote(name);
}

std::string render_type_name(std::string type, std::int16_t max_length, std::uint8_t precision, std::uint8_t scale) {
  if (type == "char" || type == "varchar" || type == "binary" || type == "varbinary")
    return type + (max_length < 0 ? "(max)" : "(" + std::to_string(max_length) + ")");
  if (type == "nchar" || type == "nvarchar")
    return type + (max_length < 0 ? "(max)" : "(" + std::to_string(max_length / 2) + ")");
  if (type == "time" || type == "datetime2" || type == "datetimeoffset")
    return type + "(" + std::to_string(scale) + ")";
  if (type == "decimal" || type == "numeric")
    return type + "(" + std::to_string(precision) + ", " + std::to_string(scale) + ")";
  return type;
}

std::optional<NodeKind> kind_of_object_type(std::optional<std::string_view> code) {
  if (!code) return std::nullopt;
  std::string_view c = trimmed(*code);
  if (c == "U") return NodeKind::Table;
  if (c == "V") return NodeKind::View;
  if (c == "P") return NodeKind::Procedure;
  if (c == "FN" || c == "IF" || c == "TF") return NodeKind::Function;
  if (c == "AF") return NodeKind::Aggregate;
  return std::nullopt;
}

std::string like_pattern(std::string_view needle) {
  std::string s(needle);
  for (char c : {'\\', '%', '_', '['}) {
    std::string out;
    for (char ch : s) {
      if (ch == c) out.push_back('\\');
      out.push_back(ch);
    }
    s = std::move(out);
  }
  return unicode_literal("%" + s + "%");
}

std::string description_subquery(std::string_view database, std::string_view major, std::string_view minor) {
  return "(select cast(p.value as nvarchar(max)) from " + bracket_quote(database) +
         ".sys.extended_properties p where p.class = 1 and p.major_id = " + std::string(major) +
         " and p.minor_id = " + std::string(minor) + " and p.name = N'MS_Description')";
}

std::string columns_query_head(std::string_view database) {
  std::string db = bracket_quote(database);
  return "select s.name, o.name, c.name, c.column_id, t.name, c.max_length, c.precision, c.scale, c.is_nullable, "
         "c.is_identity, c.is_computed, " +
         description_subquery(database, "c.object_id", "c.column_id") + ", cast(case when exists ( select 1 from " +
         db + ".sys.index_columns k join " + db +
         ".sys.indexes i on i.object_id = k.object_id and i.index_id = k.index_id where i.is_primary_key = 1 and "
         "k.object_id = c.object_id and k.column_id = c.column_id ) then 1 else 0 end as bit) from " +
         db + ".sys.columns c join " + db + ".sys.objects o on o.object_id = c.object_id join " + db +
         ".sys.schemas s on s.schema_id = o.schema_id join " + db + ".sys.types t on t.user_type_id = c.user_type_id";
}

std::optional<std::string> read_text_cell(const tds::ResultRow& row, std::size_t index) {
  const tds::ColumnValue* v = cell_at(row, index);
  if (!v || v->is_null()) return std::nullopt;
  if (v->kind == tds::ValueKind::String) return v->get<tds::ValueKind::String>();
  return cell_text(*v);
}

bool read_bit_cell(const tds::ResultRow& row, std::size_t index) {
  const tds::ColumnValue* v = cell_at(row, index);
  if (!v || v->is_null()) return false;
  if (v->kind == tds::ValueKind::Bit) return v->get<tds::ValueKind::Bit>();
  auto t = cell_text(*v);
  return t && *t != "0";
}

std::optional<std::int64_t> read_i64_cell(const tds::ResultRow& row, std::size_t index) {
  const tds::ColumnValue* v = cell_at(row, index);
  if (!v || v->is_null()) return std::nullopt;
  using K = tds::ValueKind;
  switch (v->kind) {
    case K::U8: return v->get<K::U8>();
    case K::I16: return v->get<K::I16>();
    case K::I32: return v->get<K::I32>();
    case K::I64: return v->get<K::I64>();
    case K::Bit: return v->get<K::Bit>() ? 1 : 0;
    case K::Numeric: {
      const auto& n = v->get<K::Numeric>();
      __int128 x = n.value;
      for (int i = 0; i < n.scale; ++i) x /= 10;
      return static_cast<std::int64_t>(x);
    }
    default: return std::nullopt;
  }
}

std::int16_t read_i16_cell(const tds::ResultRow& row, std::size_t index) {
  return static_cast<std::int16_t>(read_i64_cell(row, index).value_or(0));
}
std::uint8_t read_u8_cell(const tds::ResultRow& row, std::size_t index) {
  return static_cast<std::uint8_t>(read_i64_cell(row, index).value_or(0));
}
std::int32_t read_i32_cell(const tds::ResultRow& row, std::size_t index) {
  return static_cast<std::int32_t>(read_i64_cell(row, index).value_or(0));
}

TreeNode column_node_from_row(const ObjectPath& parent, const tds::ResultRow& row) {
  TreeNode n;
  n.name = read_text_cell(row, 2).value_or("");
  n.path = parent;
  n.path.value.push_back(n.name);
  n.kind = NodeKind::Column;
  n.has_children = false;
  n.qualified = bracket_quote(n.name);
  n.detail = render_type_name(read_text_cell(row, 4).value_or(""), read_i16_cell(row, 5), read_u8_cell(row, 6),
                              read_u8_cell(row, 7));
  if (read_bit_cell(row, 12)) n.badges.push_back(NodeBadge::PrimaryKey);
  if (!read_bit_cell(row, 8)) n.badges.push_back(NodeBadge::NotNull);
  if (read_bit_cell(row, 9)) n.badges.push_back(NodeBadge::Identity);
  if (read_bit_cell(row, 10)) n.badges.push_back(NodeBadge::Generated);
  auto comment = read_text_cell(row, 11);
  if (comment && !comment->empty()) n.comment = std::move(*comment);
  return n;
}

}  // namespace qv::driver::mssql
