// The driver's pure pieces: addresses, credentials, quoting, request bodies,
// value classes, cell texts and SQL pages.
#include <algorithm>

#include "qv/driver-elasticsearch/elasticsearch.h"
#include "qv/core/base64.h"
#include "qv/driver/http/service.h"

namespace qv::driver::elasticsearch {

Result<std::string, AppError> base_address(std::string_view host, std::uint16_t port, bool encrypt) {
  return http_service::base_address(host, port, encrypt, http_service::Scheme::Http);
}

std::string basic_credentials(std::string_view user, std::string_view password) {
  std::string plain = std::string(user) + ":" + std::string(password);
  std::string out = "Basic ";
  qv::text::append_base64(out, plain);
  // The password passed through a plain std::string here; wipe it.
  std::fill(plain.begin(), plain.end(), '\0');
  return out;
}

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

std::string_view page_path(bool opensearch) { return opensearch ? "/_plugins/_sql" : "/_sql"; }
std::string_view close_path(bool opensearch) { return opensearch ? "/_plugins/_sql/close" : "/_sql/close"; }

std::string first_page_body(std::string_view statement) {
  std::string out = "{\"fetch_size\":" + std::to_string(kFetchSize) + ",\"query\":";
  write_json_string(statement, out);
  out += '}';
  return out;
}

std::string cursor_body(std::string_view cursor) {
  std::string out = "{\"cursor\":";
  write_json_string(cursor, out);
  out += '}';
  return out;
}

ValueClass class_for_type(std::string_view type) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!type.empty() && is_space(type.front())) type.remove_prefix(1);
  while (!type.empty() && is_space(type.back())) type.remove_suffix(1);
  std::string_view base = type.substr(0, std::min(type.find(' '), type.find('(')));
  static constexpr std::string_view kNumber[] = {"byte",       "short",        "integer",      "long",     "float",
                                                 "double",     "real",         "tinyint",      "smallint", "bigint",
                                                 "half_float", "scaled_float", "unsigned_long"};
  static constexpr std::string_view kTemporal[] = {"date", "time", "datetime", "timestamp", "interval", "date_nanos"};
  static constexpr std::string_view kText[] = {
      "ip", "text", "char", "varchar", "keyword", "version", "wildcard", "match_only_text", "constant_keyword"};
  for (auto n : kNumber)
    if (base == n) return ValueClass::Number;
  if (base == "boolean") return ValueClass::Boolean;
  for (auto n : kTemporal)
    if (base == n) return ValueClass::Temporal;
  for (auto n : kText)
    if (base == n) return ValueClass::Text;
  return ValueClass::Other;
}

namespace {
void write_sorted(const Json& v, std::string& out) {
  if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& e : v.as_array()) {
      if (!first) out += ',';
      first = false;
      write_sorted(e, out);
    }
    out += ']';
  } else if (v.is_object()) {
    std::vector<const std::pair<std::string, Json>*> members;
    for (const auto& m : v.as_object()) members.push_back(&m);
    std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
    out += '{';
    bool first = true;
    for (auto* m : members) {
      if (!first) out += ',';
      first = false;
      write_json_string(m->first, out);
      out += ':';
      write_sorted(m->second, out);
    }
    out += '}';
  } else {
    write_json(v, out);
  }
}
}  // namespace

std::string sorted_compact_json(const Json& value) {
  std::string out;
  write_sorted(value, out);
  return out;
}

std::optional<std::string> cell_text(const Json& value) {
  switch (value.type()) {
    case Json::Type::Null: return std::nullopt;
    case Json::Type::Bool: return std::string(value.as_bool() ? "true" : "false");
    case Json::Type::Int: return std::to_string(value.as_int());
    case Json::Type::Uint: return std::to_string(value.as_uint());
    case Json::Type::Double: {
      std::string out;
      write_json_double(value.as_double(), out);
      return out;
    }
    case Json::Type::String: return value.as_string();
    case Json::Type::Array:
    case Json::Type::Object: return sorted_compact_json(value);
  }
  return std::nullopt;
}

SqlPage read_sql_page(const Json& reply, bool opensearch) {
  SqlPage page;
  if (!reply.is_object()) return page;
  if (const Json* cols = reply.find(opensearch ? "schema" : "columns"); cols && cols->is_array()) {
    for (const auto& c : cols->as_array()) {
      SqlColumn col{"", "unknown"};
      if (c.is_object()) {
        const Json* alias = c.find("alias");
        const Json* name = c.find("name");
        if (alias && alias->is_string() && !alias->as_string().empty()) col.name = alias->as_string();
        else if (name && name->is_string()) col.name = name->as_string();
        if (const Json* type = c.find("type"); type && type->is_string()) col.type = type->as_string();
      }
      page.columns.push_back(std::move(col));
    }
  }
  if (const Json* rows = reply.find(opensearch ? "datarows" : "rows"); rows && rows->is_array()) {
    page.rows.reserve(rows->as_array().size());
    for (const auto& r : rows->as_array()) {
      if (r.is_array()) page.rows.push_back(r.as_array());
      else page.rows.push_back(std::vector<Json>{r});
    }
  }
  if (const Json* cursor = reply.find("cursor"); cursor && cursor->is_string() && !cursor->as_string().empty())
    page.cursor = cursor->as_string();
  return page;
}

std::vector<ColumnMeta> column_metas(const std::vector<SqlColumn>& columns) {
  std::vector<ColumnMeta> out;
  for (const auto& c : columns) {
    ColumnMeta m;
    m.name = c.name;
    m.type_name = c.type;
    m.class_ = class_for_type(c.type);
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace qv::driver::elasticsearch
