// The catalogue's answers read into rows of a fixed width, and the tree
// nodes, search hits, snapshots and dump relations made of them.
#include <charconv>
#include <limits>

#include "qv/driver-clickhouse/clickhouse.h"

namespace qv::driver::clickhouse {

namespace {
bool unicode_space_only(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) continue;
    // U+0085, U+00A0 and the spaces of the U+2000 block and U+3000.
    if (s.compare(i, 2, "\xC2\x85") == 0 || s.compare(i, 2, "\xC2\xA0") == 0) {
      ++i;
      continue;
    }
    if (c == 0xE2 && i + 2 < s.size()) {
      unsigned char b = static_cast<unsigned char>(s[i + 1]), d = static_cast<unsigned char>(s[i + 2]);
      if ((b == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) || (b == 0x81 && d == 0x9F)) {
        i += 2;
        continue;
      }
    }
    if (s.compare(i, 3, "\xE3\x80\x80") == 0 || s.compare(i, 3, "\xE1\x9A\x80") == 0) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

const std::string& cell_or_empty(const std::optional<std::string>& c) {
  static const std::string empty;
  return c ? *c : empty;
}

std::optional<std::uint64_t> rows_of(const std::optional<std::string>& c) {
  if (!c || c->empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(c->data(), c->data() + c->size(), v);
  if (ec != std::errc() || p != c->data() + c->size()) return std::nullopt;
  return v;
}

bool nullable_type(std::string_view type) { return type.size() >= 9 && type.starts_with("Nullable("); }
}  // namespace

Result<std::vector<CatalogRow>, AppError> catalog_rows(std::string_view body, std::size_t width) {
  std::string text = utf8_lossy(body);
  std::vector<CatalogRow> rows;
  ExceptionScan scan;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (unicode_space_only(line)) continue;
    if (scan.look(line)) {
      if (auto t = scan.found())
        return err(classify_clickhouse_error(http::Error{http::ErrorKind::ServerException, *t}));
      continue;
    }
    auto values = parse_json_row(line);
    if (!values) return err(AppError::internal(std::string(kCatalogueUnreadable) + values.error()));
    CatalogRow row(width);
    for (std::size_t k = 0; k < width && k < values->size(); ++k) row[k] = json_cell_text((*values)[k]);
    rows.push_back(std::move(row));
  }
  if (auto t = scan.at_end()) return err(classify_clickhouse_error(http::Error{http::ErrorKind::ServerException, *t}));
  return rows;
}

std::vector<TreeNode> database_nodes(const std::vector<CatalogRow>& rows) {
  std::vector<TreeNode> out;
  for (auto& r : rows) {
    if (!r[0]) continue;
    TreeNode n;
    n.path = ObjectPath{{*r[0]}};
    n.kind = NodeKind::Database;
    n.name = *r[0];
    n.qualified = backtick_identifier(*r[0]);
    n.has_children = true;
    if (r[1] && *r[1] == "yes") n.badges.push_back(NodeBadge::DefaultSchema);
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<TreeNode> relation_nodes(std::string_view database, const std::vector<CatalogRow>& rows) {
  std::vector<TreeNode> out;
  for (auto& r : rows) {
    if (!r[0]) continue;
    const std::string& engine = cell_or_empty(r[1]);
    TreeNode n;
    n.path = ObjectPath{{std::string(database), *r[0]}};
    n.kind = engine_kind(engine);
    n.name = *r[0];
    n.qualified = backtick_qualified_name(database, *r[0]);
    n.has_children = true;
    n.detail = engine;
    n.approx_rows = rows_of(r[2]);
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<TreeNode> column_nodes(std::string_view database, std::string_view table,
                                   const std::vector<CatalogRow>& rows) {
  std::vector<TreeNode> out;
  for (auto& r : rows) {
    if (!r[0]) continue;
    const std::string& type = cell_or_empty(r[1]);
    const std::string& kind = cell_or_empty(r[2]);
    const std::string& expr = cell_or_empty(r[3]);
    TreeNode n;
    n.path = ObjectPath{{std::string(database), std::string(table), *r[0]}};
    n.kind = NodeKind::Column;
    n.name = *r[0];
    n.qualified = backtick_identifier(*r[0]);
    n.has_children = false;
    if (!nullable_type(type)) n.badges.push_back(NodeBadge::NotNull);
    if (r[4] && *r[4] == "1") n.badges.push_back(NodeBadge::PrimaryKey);
    if (kind == "MATERIALIZED" || kind == "ALIAS") n.badges.push_back(NodeBadge::Generated);
    n.detail = kind == "DEFAULT" && !expr.empty() ? type + " default " + expr : type;
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<TreeNode> search_hits(const std::vector<CatalogRow>& rows) {
  std::vector<TreeNode> out;
  for (auto& r : rows) {
    if (!r[0] || !r[1]) continue;
    TreeNode n;
    n.path = ObjectPath{{*r[0], *r[1]}};
    n.kind = engine_kind(cell_or_empty(r[2]));
    n.name = *r[1];
    n.qualified = backtick_qualified_name(*r[0], *r[1]);
    n.has_children = true;
    n.detail = *r[0];
    out.push_back(std::move(n));
  }
  return out;
}

std::uint32_t position_of(const std::optional<std::string>& cell) {
  if (!cell) return 0;
  std::string_view s = *cell;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return 0;
  for (char c : s)
    if (c < '0' || c > '9') return 0;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

SchemaSnapshot snapshot_of(std::string_view database, const std::vector<CatalogRow>& relations,
                           const std::vector<CatalogRow>& columns, const std::vector<CatalogRow>& indices) {
  SchemaSnapshot s;
  s.schema = std::string(database);
  for (auto& r : relations) {
    if (!r[0]) continue;
    SnapshotTable t;
    t.name = *r[0];
    t.kind = engine_kind(cell_or_empty(r[1]));
    s.tables.push_back(std::move(t));
  }
  auto find = [&](const std::string& name) -> SnapshotTable* {
    for (auto& t : s.tables)
      if (t.name == name) return &t;
    return nullptr;
  };
  for (auto& r : columns) {
    if (!r[0] || !r[1]) continue;
    SnapshotColumn c;
    c.name = *r[1];
    c.type_name = cell_or_empty(r[2]);
    c.nullable = nullable_type(c.type_name);
    if (r[3] && !r[3]->empty()) c.default_value = *r[3];
    c.position = position_of(r[4]);
    if (auto* t = find(*r[0])) t->columns.push_back(std::move(c));
  }
  for (auto& r : indices) {
    if (!r[0] || !r[1]) continue;
    SnapshotIndex i;
    i.name = *r[1];
    i.columns = {cell_or_empty(r[2])};
    i.unique = false;
    if (auto* t = find(*r[0])) t->indexes.push_back(std::move(i));
  }
  return s;
}

std::string trimmed_create(std::string_view text) {
  // Trailing white space, Unicode's included, then the semicolons.
  std::string s(text);
  for (;;) {
    std::size_t n = s.size();
    while (!s.empty() && unicode_space_only(std::string_view(s).substr(s.size() - 1))) s.pop_back();
    for (std::size_t len : {2, 3}) {
      if (s.size() >= len && unicode_space_only(std::string_view(s).substr(s.size() - len)) &&
          static_cast<unsigned char>(s[s.size() - len]) >= 0xC2)
        s.resize(s.size() - len);
    }
    if (s.size() == n) break;
  }
  while (!s.empty() && s.back() == ';') s.pop_back();
  return s;
}

DumpRelation dump_relation(std::string_view database, std::string_view table, std::string create,
                           const std::vector<std::string>& columns) {
  DumpRelation d;
  d.path = ObjectPath{{std::string(database), std::string(table)}};
  d.create_sql = std::move(create);
  d.name = backtick_identifier(table);
  d.qualified = backtick_qualified_name(database, table);
  d.relation = d.qualified;
  std::string select = "select ";
  for (std::size_t k = 0; k < columns.size(); ++k) {
    std::string col = backtick_identifier(columns[k]);
    if (k) select += ", ";
    select += "toString(" + d.name + "." + col + ") as " + col;
    d.columns.push_back(std::move(col));
  }
  select += " from " + d.qualified;
  d.select = std::move(select);
  d.row_form = kBackslashQuotedText;
  return d;
}

PlanNode plan_node_of(const JsonValue& v) {
  PlanNode n;
  n.label = "unknown";
  if (v.kind != JsonValue::Kind::Object) return n;
  for (auto& [k, m] : v.members) {
    if (k == "Node Type" && m.kind == JsonValue::Kind::String) n.label = m.text;
    else if (k == "Description" && m.kind == JsonValue::Kind::String) n.object = m.text;
    else if (k == "Plans" && m.kind == JsonValue::Kind::Array)
      for (auto& child : m.items) n.children.push_back(plan_node_of(child));
  }
  return n;
}

Result<QueryPlan, AppError> plan_of(std::string_view body) {
  std::string text = utf8_lossy(body);
  auto doc = parse_json(text, true);
  if (!doc) return err(AppError::internal(std::string(kPlanNotJson) + doc.error()));
  if (doc->kind != JsonValue::Kind::Array || doc->items.empty() || doc->items[0].kind != JsonValue::Kind::Object)
    return err(AppError::internal(std::string(kPlanNoNode)));
  for (auto& [k, m] : doc->items[0].members)
    if (k == "Plan") return QueryPlan{plan_node_of(m), false};
  return err(AppError::internal(std::string(kPlanNoNode)));
}

}  // namespace qv::driver::clickhouse
