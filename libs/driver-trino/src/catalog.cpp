// The object tree (catalogs, schemas, relations, columns) and search, read
// through ordinary statements whose rows become nodes.
#include <algorithm>

#include "connection.h"
#include "qv/core/text_util.h"
#include "qv/core/unicode_case.h"
#include "qv/driver-trino/trino.h"
#include "qv/driver/sql_names.h"
#include "qv/core/ascii_case.h"

namespace qv::driver::trino {

namespace {

std::string literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

const std::string* text_at(const JsonRow& row, std::size_t i) {
  return i < row.size() && row[i].is_string() ? &row[i].as_string() : nullptr;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

TreeNode relation_node(std::string catalog, std::string schema, std::string name, std::string type) {
  TreeNode n;
  n.qualified = quote_three_part_name(catalog, schema, name);
  n.path.value = {std::move(catalog), std::move(schema), name};
  n.kind = relation_kind(type);
  n.name = std::move(name);
  n.has_children = true;
  n.detail = std::move(type);
  return n;
}

}  // namespace

NodeKind relation_kind(std::string_view table_type) {
  const std::string upper = qv::text::ascii_upper(trimmed(table_type));
  if (upper == "MATERIALIZED VIEW") return NodeKind::MaterializedView;
  if (upper == "VIEW") return NodeKind::View;
  return NodeKind::Table;
}

std::optional<std::string> children_statement(const ObjectPath& path) {
  const auto& p = path.value;
  switch (p.size()) {
    case 0: return std::string("show catalogs");
    case 1: return "show schemas from " + quote_identifier(p[0]);
    case 2:
      return "select table_name, table_type from " + quote_identifier(p[0]) +
             ".information_schema.tables where table_schema = " + literal(p[1]) + " order by table_name";
    case 3:
      return "select column_name, data_type, is_nullable from " + quote_identifier(p[0]) +
             ".information_schema.columns where table_schema = " + literal(p[1]) +
             " and table_name = " + literal(p[2]) + " order by ordinal_position";
    default: return std::nullopt;
  }
}

std::vector<TreeNode> nodes_of(const ObjectPath& path, const std::vector<JsonRow>& rows) {
  std::vector<TreeNode> out;
  const auto& p = path.value;
  for (const JsonRow& row : rows) {
    const std::string* name = text_at(row, 0);
    if (!name) continue;
    TreeNode n;
    switch (p.size()) {
      case 0:
      case 1:
        n.path.value = p;
        n.path.value.push_back(*name);
        n.kind = p.empty() ? NodeKind::Database : NodeKind::Schema;
        n.name = *name;
        n.has_children = true;
        break;
      case 2: {
        const std::string* type = text_at(row, 1);
        n = relation_node(p[0], p[1], *name, type ? *type : std::string());
        break;
      }
      default: {
        n.path.value = p;
        n.path.value.push_back(*name);
        n.kind = NodeKind::Column;
        n.name = *name;
        if (const std::string* type = text_at(row, 1)) n.detail = *type;
        const std::string* nullable = text_at(row, 2);
        if (nullable && nullable->size() == 2 && text::ascii_lower((*nullable)[0]) == 'n' &&
            text::ascii_lower((*nullable)[1]) == 'o')
          n.badges.push_back(NodeBadge::NotNull);
        break;
      }
    }
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<TreeNode> search_hits(std::string_view needle, std::uint32_t limit, const std::vector<JsonRow>& rows) {
  std::string wanted = text::unicode_lower(needle);
  std::vector<TreeNode> hits;
  for (const JsonRow& row : rows) {
    const std::string* catalog = text_at(row, 0);
    const std::string* schema = text_at(row, 1);
    const std::string* name = text_at(row, 2);
    if (!catalog || !schema || !name) continue;
    if (text::unicode_lower(*name).find(wanted) == std::string::npos) continue;
    const std::string* type = text_at(row, 3);
    TreeNode n = relation_node(*catalog, *schema, *name, type ? *type : std::string());
    n.detail = *catalog + "." + *schema;
    hits.push_back(std::move(n));
  }
  // std::string compares bytes as unsigned char, and a prefix sorts first.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const TreeNode& a, const TreeNode& b) { return a.path.value < b.path.value; });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

namespace asio = boost::asio;

namespace {

// A catalogue statement read to its end, every row held in memory.
asio::awaitable<Result<std::vector<JsonRow>, AppError>> run_catalog_statement(std::shared_ptr<const TrinoClient> client,
                                                                              std::string statement) {
  std::vector<JsonRow> rows;
  http::Request post;
  post.url = client->base_address + "/v1/statement";
  post.headers = client->headers;
  post.body = statement;
  // A catalogue read changes nothing when it runs twice.
  post.repeatable = true;
  auto response = co_await client->http->send(std::move(post));
  for (;;) {
    if (!response) co_return err(http_failure(response.error()));
    auto document = co_await fetch_page(std::move(*response));
    if (!document) co_return err(std::move(document).error());
    StatementPage page = decode_statement_page(*document);
    if (page.error) co_return err(page_error(*page.error, statement));
    for (auto& row : page.data) rows.push_back(std::move(row));
    if (!page.next_uri) co_return rows;
    if (!same_origin(client->base_address, *page.next_uri)) co_return err(AppError::query(std::string(kElsewhere)));
    http::Request get;
    get.url = *page.next_uri;
    get.headers = client->headers;
    response = co_await client->http->send(std::move(get));
  }
}

}  // namespace

Answer<std::vector<TreeNode>> TrinoConnection::children(ObjectPath node, bool) {
  if (closed_) co_return err(closed_error());
  auto statement = children_statement(node);
  if (!statement) co_return std::vector<TreeNode>{};
  auto rows = co_await run_catalog_statement(client_, std::move(*statement));
  if (!rows) co_return err(std::move(rows).error());
  co_return nodes_of(node, *rows);
}

Answer<std::vector<TreeNode>> TrinoConnection::search(std::string needle, std::uint32_t limit) {
  if (closed_) co_return err(closed_error());
  auto rows = co_await run_catalog_statement(client_, std::string(kRelationList));
  if (!rows) co_return err(std::move(rows).error());
  co_return search_hits(needle, limit, *rows);
}

}  // namespace qv::driver::trino
