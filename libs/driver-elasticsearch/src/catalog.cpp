// The tree and the search: index names and the paths of the catalogue's
// requests, and what the tree and search make of the cluster's index
// listing and mappings.
#include <algorithm>
#include <charconv>

#include "connection.h"
#include "qv/core/compare_rows.h"

namespace qv::driver::elasticsearch {

std::string quote_index_name(bool opensearch, std::string_view name) {
  char q = opensearch ? '`' : '"';
  std::string out(1, q);
  for (char c : name) {
    out += c;
    if (c == q) out += q;
  }
  out += q;
  return out;
}

std::string path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.' || c == '*' || c == ',' || c == ':';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string listing_path(std::string_view pattern) {
  return pattern.empty() ? std::string("/_cat/indices") : "/_cat/indices/" + path_segment(pattern);
}

std::string mapping_path(std::string_view index_or_pattern) {
  return index_or_pattern.empty() ? std::string("/_mapping") : "/" + path_segment(index_or_pattern) + "/_mapping";
}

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

boost::asio::awaitable<Result<Json, AppError>> get_catalogue(std::shared_ptr<const ClusterAccess> access,
                                                             std::string path,
                                                             std::vector<std::pair<std::string, std::string>> params) {
  http::Request r = cluster_request(*access, std::move(path));
  r.params = std::move(params);
  auto response = co_await access->http->send(std::move(r));
  if (!response) co_return err(error_from_http_client(response.error()));
  auto text = co_await response->read_all();
  // A reply that broke off is a connection lost mid-reply: the connection's
  // failure, retriable.
  if (!text)
    co_return err(
        AppError::connection(std::string(kCatalogueBrokeOff) + http::strip_url_credentials(text.error().text), true));
  auto value = parse_reply(*text);
  if (!value) co_return err(AppError::query(std::string(kUnreadable) + value.error()));
  if (value->is_object() && value->find("error")) co_return err(error_from_cluster_reply(*value, ""));
  long status = response->status();
  if (status < 200 || status > 299)
    co_return err(AppError::query(std::string(kCatalogueStatus) + status_words(status)));
  co_return std::move(*value);
}

Answer<std::vector<TreeNode>> ElasticsearchConnection::children(ObjectPath node, bool) {
  if (closed_) co_return err(closed_error());
  const auto& p = node.value;
  if (p.empty()) {
    auto listing = co_await get_catalogue(access_, listing_path(access_->pattern),
                                          {{"format", "json"}, {"h", "index,docs.count,store.size,status"}});
    if (!listing) co_return err(std::move(listing).error());
    co_return index_nodes(*listing, access_->opensearch);
  }
  if (p.size() == 1) {
    auto mapping = co_await get_catalogue(access_, mapping_path(p[0]), {});
    if (!mapping) co_return err(std::move(mapping).error());
    co_return field_nodes(p[0], *mapping);
  }
  co_return std::vector<TreeNode>{};
}

Answer<std::vector<IndexFields>> ElasticsearchConnection::read_index_fields() {
  auto mapping = co_await get_catalogue(access_, mapping_path(access_->pattern), {});
  if (!mapping) co_return err(std::move(mapping).error());
  co_return index_fields(*mapping);
}

Answer<std::vector<TreeNode>> ElasticsearchConnection::search(std::string needle, std::uint32_t limit) {
  if (closed_) co_return err(closed_error());
  auto indices = co_await read_index_fields();
  if (!indices) co_return err(std::move(indices).error());
  co_return search_nodes(*indices, needle, limit, access_->opensearch);
}

}  // namespace qv::driver::elasticsearch
