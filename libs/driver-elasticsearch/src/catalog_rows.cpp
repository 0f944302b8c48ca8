// What the tree, search and snapshot make of the cluster's index listing
// and mappings.
#include <algorithm>
#include <charconv>

#include "qv/core/compare_rows.h"
#include "qv/driver-elasticsearch/elasticsearch.h"

namespace qv::driver::elasticsearch {

namespace {

std::optional<std::string> text_member(const Json& o, std::string_view key) {
  const Json* v = o.find(key);
  return v && v->is_string() ? std::optional<std::string>(v->as_string()) : std::nullopt;
}

// The listing's document count is text; the tree carries it as a number
// when it is one, exactly as sent.
std::optional<std::uint64_t> count_of(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto r = std::from_chars(text->data(), text->data() + text->size(), n);
  if (r.ec != std::errc() || r.ptr != text->data() + text->size()) return std::nullopt;
  return n;
}

// The members of value."mappings"."properties", or none.
const JsonObject* properties_of(const Json& index_entry) {
  const Json* mappings = index_entry.find("mappings");
  const Json* properties = mappings && mappings->is_object() ? mappings->find("properties") : nullptr;
  return properties && properties->is_object() ? &properties->as_object() : nullptr;
}

std::string field_type(const Json& property) {
  if (property.is_object())
    if (auto t = text_member(property, "type")) return *t;
  return "object";
}

TreeNode index_node(const std::string& name, bool opensearch) {
  TreeNode n;
  n.path = ObjectPath{{name}};
  n.kind = NodeKind::SearchIndex;
  n.name = name;
  n.qualified = quote_index_name(opensearch, name);
  n.has_children = true;
  return n;
}

TreeNode field_node(std::string_view index, const std::string& name, std::string type) {
  TreeNode n;
  n.path = ObjectPath{{std::string(index), name}};
  n.kind = NodeKind::Column;
  n.name = name;
  n.has_children = false;
  n.detail = std::move(type);
  return n;
}

std::vector<const std::pair<std::string, Json>*> by_key(const JsonObject& o) {
  std::vector<const std::pair<std::string, Json>*> out;
  for (const auto& m : o) out.push_back(&m);
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->first < b->first; });
  return out;
}

bool by_name(const TreeNode& a, const TreeNode& b) { return a.name < b.name; }

}  // namespace

Result<std::vector<TreeNode>, AppError> index_nodes(const Json& listing, bool opensearch) {
  if (!listing.is_array()) return err(AppError::query("_cat/indices" + std::string(kNotAList)));
  std::vector<TreeNode> out;
  for (const auto& row : listing.as_array()) {
    if (!row.is_object()) continue;
    auto name = text_member(row, "index");
    if (!name) continue;
    TreeNode n = index_node(*name, opensearch);
    n.detail = text_member(row, "status");
    n.approx_rows = count_of(text_member(row, "docs.count"));
    n.comment = text_member(row, "store.size");
    out.push_back(std::move(n));
  }
  std::stable_sort(out.begin(), out.end(), by_name);
  return out;
}

std::vector<TreeNode> field_nodes(std::string_view index, const Json& mapping) {
  std::vector<TreeNode> out;
  if (!mapping.is_object() || mapping.as_object().empty()) return out;
  // A pattern or alias naming several indices shows the first one's fields.
  const auto& first = *by_key(mapping.as_object()).front();
  const JsonObject* properties = properties_of(first.second);
  if (!properties) return out;
  for (const auto& [name, property] : *properties) out.push_back(field_node(index, name, field_type(property)));
  std::stable_sort(out.begin(), out.end(), by_name);
  return out;
}

Result<std::vector<IndexFields>, AppError> index_fields(const Json& mapping) {
  if (!mapping.is_object()) return err(AppError::query("_mapping" + std::string(kNotAList)));
  std::vector<IndexFields> out;
  for (const auto* entry : by_key(mapping.as_object())) {
    IndexFields f{entry->first, {}};
    if (const JsonObject* properties = properties_of(entry->second))
      for (const auto& [name, property] : *properties) f.fields.emplace_back(name, field_type(property));
    std::stable_sort(f.fields.begin(), f.fields.end(), [](auto& a, auto& b) { return a.first < b.first; });
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<TreeNode> search_nodes(const std::vector<IndexFields>& indices, std::string_view needle,
                                   std::uint32_t limit, bool opensearch) {
  std::string lowered = lower_name(needle);
  auto matches = [&](std::string_view name) { return lower_name(name).find(lowered) != std::string::npos; };
  std::vector<TreeNode> out;
  for (const auto& index : indices) {
    if (matches(index.index)) out.push_back(index_node(index.index, opensearch));
    for (const auto& [name, type] : index.fields)
      if (matches(name)) out.push_back(field_node(index.index, name, type));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const TreeNode& a, const TreeNode& b) { return a.path.value < b.path.value; });
  if (out.size() > limit) out.resize(limit);
  return out;
}

SchemaSnapshot snapshot_of(std::string_view pattern, const std::vector<IndexFields>& indices) {
  SchemaSnapshot s;
  s.schema = std::string(pattern);
  for (const auto& index : indices) {
    SnapshotTable t;
    t.name = index.index;
    t.kind = NodeKind::SearchIndex;
    std::uint32_t position = 0;
    for (const auto& [name, type] : index.fields)
      t.columns.push_back(SnapshotColumn{name, type, true, std::nullopt, position++});
    s.tables.push_back(std::move(t));
  }
  std::stable_sort(s.tables.begin(), s.tables.end(), [](auto& a, auto& b) { return a.name < b.name; });
  return s;
}

}  // namespace qv::driver::elasticsearch
