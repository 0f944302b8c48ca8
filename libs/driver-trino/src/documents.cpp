// The few documents every exchange with a coordinator shares: the base
// address, the request headers, and the statement page with its error.
#include <algorithm>
#include <cctype>

#include "qv/driver-trino/trino.h"
#include "qv/core/ascii_case.h"
#include "qv/core/base64.h"
#include "qv/driver/http/service.h"
#include "qv/driver/line_column.h"

namespace qv::driver::trino {

namespace {

// A JSON integer from 0 up, as an unsigned number.
std::optional<std::uint64_t> whole_from_zero(const Json* v) {
  if (!v || !v->is_integer()) return std::nullopt;
  if (v->type() == Json::Type::Int && v->as_int() < 0) return std::nullopt;
  return v->as_uint();
}

}  // namespace

Result<std::string, AppError> base_address(std::string_view host, std::uint16_t port, bool encrypt) {
  return http_service::base_address(host, port, encrypt, http_service::Scheme::Http);
}

bool names_loopback(std::string_view base) {
  std::size_t at = base.find("://");
  std::string_view rest = at == std::string_view::npos ? base : base.substr(at + 3);
  std::string host;
  if (rest.starts_with("[")) {
    host = std::string(rest.substr(0, rest.find(']') + 1));
  } else {
    host = std::string(rest.substr(0, rest.rfind(':')));
  }
  host = qv::text::ascii_lower(host);
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8, written as four decimal parts.
  if (!host.starts_with("127.")) return false;
  int parts = 2;  // "127" and the part after its dot
  for (std::size_t i = 4; i < host.size(); ++i) {
    if (host[i] == '.') ++parts;
    else if (!std::isdigit(static_cast<unsigned char>(host[i]))) return false;
  }
  return parts == 4;
}

bool same_origin(std::string_view base, std::string_view uri) {
  if (!text::ascii_istarts_with(uri, "http://") && !text::ascii_istarts_with(uri, "https://")) return false;
  if (!text::ascii_istarts_with(uri, base)) return false;
  // What follows the port must begin the path, the query or the fragment:
  // "http://h:8080@elsewhere/" or "http://h:80800/" name another place.
  if (uri.size() == base.size()) return true;
  char next = uri[base.size()];
  return next == '/' || next == '?' || next == '#';
}

std::string base64(std::string_view bytes) { return qv::text::base64_text(bytes); }

HeaderList statement_headers(std::string_view user, std::string_view catalog) {
  HeaderList headers;
  headers.emplace_back("X-Trino-User", std::string(user));
  if (!catalog.empty()) {
    headers.emplace_back("X-Trino-Catalog", std::string(catalog));
    headers.emplace_back("X-Trino-Schema", "default");
  }
  return headers;
}

StatementPage decode_statement_page(const Json& page) {
  StatementPage out;
  if (!page.is_object()) return out;
  out.update_count = whole_from_zero(page.find("updateCount"));
  if (const Json* columns = page.find("columns"); columns && columns->is_array()) {
    for (const Json& c : columns->as_array()) {
      PageColumn column;
      if (const Json* name = c.find("name"); name && name->is_string()) column.name = name->as_string();
      if (const Json* type = c.find("type"); type && type->is_string()) column.type = type->as_string();
      out.columns.push_back(std::move(column));
    }
  }
  if (const Json* data = page.find("data"); data && data->is_array()) {
    out.data.reserve(data->as_array().size());
    for (const Json& row : data->as_array()) {
      if (row.is_array()) out.data.emplace_back(row.as_array().begin(), row.as_array().end());
      else out.data.emplace_back();
    }
  }
  if (const Json* next = page.find("nextUri"); next && next->is_string()) out.next_uri = next->as_string();
  if (const Json* error = page.find("error")) out.error = *error;
  return out;
}

AppError page_error(const Json& error, std::string_view statement) {
  std::string message(kSaidNothing);
  std::optional<std::uint32_t> position;
  if (error.is_object()) {
    if (const Json* m = error.find("message"); m && m->is_string()) message = m->as_string();
    if (const Json* at = error.find("errorLocation"); at && at->is_object()) {
      auto line = whole_from_zero(at->find("lineNumber"));
      auto column = whole_from_zero(at->find("columnNumber"));
      if (line && column) position = position_of_line_column(statement, *line, *column);
    }
  }
  return AppError::query(std::move(message), std::nullopt, position);
}

Result<Json, JsonParseError> parse_page(std::string_view body) {
  // Rows of nested arrays, maps and rows can run deep; the bound only keeps
  // a hostile page from exhausting the stack.
  JsonParseOptions options;
  options.max_depth = 512;
  return parse_json(body, options);
}

}  // namespace qv::driver::trino
