// The driver's thin layer over the HTTP client: the shape of a request, a
// statement's whole answer, the reading of failures, and the server's
// exception found wherever the server put it, a successful body included.
#include "qv/driver/http/service.h"
#include "connection.h"

namespace qv::driver::clickhouse {

boost::asio::awaitable<http::HttpResult<std::string>> fetch_body(std::shared_ptr<ChClient> client,
                                                                 std::string_view format, std::string statement,
                                                                 Params params) {
  auto req = statement_request(client->setup, format, std::move(statement), params, std::nullopt);
  // The probe, the catalogue's reads, a plan and a KILL: asked twice they
  // change nothing.
  req.repeatable = true;
  co_return co_await client->http->fetch(std::move(req));
}

Answer<std::vector<CatalogRow>> fetch_catalog_rows(std::shared_ptr<ChClient> client, std::string_view statement,
                                                   Params params, std::size_t width) {
  auto body = co_await fetch_body(client, "JSONCompactEachRow", std::string(statement), std::move(params));
  if (!body) co_return err(classify_clickhouse_error(body.error()));
  co_return catalog_rows(*body, width);
}

std::string escape_parameter(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\' || c == '\'' || c == '`' || c == '\t' || c == '\n') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

http::Request statement_request(const ClientSetup& setup, std::string_view format, std::string statement,
                                const std::vector<std::pair<std::string, std::string>>& params,
                                const std::optional<std::string>& query_id) {
  http::Request r;
  r.url = setup.address;
  r.params.emplace_back("default_format", std::string(format));
  if (setup.database) r.params.emplace_back("database", *setup.database);
  if (query_id) r.params.emplace_back("query_id", *query_id);
  for (const char* s : {"output_format_json_quote_64bit_integers", "output_format_json_quote_decimals",
                        "output_format_json_quote_denormals"})
    r.params.emplace_back(s, "1");
  r.headers.emplace_back("X-ClickHouse-User", setup.user);
  if (setup.password) r.secret_headers.push_back({"X-ClickHouse-Key", *setup.password});
  if (params.empty()) {
    r.body = std::move(statement);
  } else {
    std::vector<http::FormField> fields;
    fields.push_back({"query", std::move(statement)});
    for (auto& [name, value] : params) fields.push_back({"param_" + name, escape_parameter(value)});
    r.body = std::move(fields);
  }
  return r;
}

std::string client_error_text(const http::Error& e) {
  // Only the server's own exception is worth its whole body; anything else
  // (a proxy's or a balancer's page) is the status and an excerpt, which
  // the client's text holds.
  if (e.kind == http::ErrorKind::Status) {
    std::string_view body = http::trim_blanks(e.body);
    if (body.starts_with("Code: ") && body.size() > 6 && body[6] >= '0' && body[6] <= '9')
      return http::strip_url_credentials(body);
  }
  return http::strip_url_credentials(e.text);
}

AppError classify_clickhouse_error(const http::Error& e) {
  std::string text = client_error_text(e);
  if (text.find("QUERY_WAS_CANCELLED") != std::string::npos || text.find("Code: 394") != std::string::npos)
    return AppError::cancelled();
  // A connection that could not be made or was lost (a reply cut off, a
  // server gone) is the connection's failure, not the server's refusal of
  // the statement: retriable, as a new request may get through.
  if (e.kind == http::ErrorKind::Network || e.kind == http::ErrorKind::Timeout)
    return AppError::connection(std::move(text), true);
  return AppError::query(std::move(text));
}

// ---- exceptions inside a body -------------------------------------------------------

namespace {
bool is_length_and_tag(std::string_view line, const std::optional<std::string>& tag) {
  std::size_t k = 0;
  while (k < line.size() && line[k] >= '0' && line[k] <= '9') ++k;
  if (k == 0) return false;
  if (!tag) return k == line.size();
  return line.substr(k) == " " + *tag;
}
}  // namespace

bool ExceptionScan::look(std::string_view line) {
  if (complete_) return true;
  if (in_block_) {
    if (tag_ && !tag_seen_ && line == *tag_) {
      tag_seen_ = true;
      return true;
    }
    tag_seen_ = true;
    if (is_length_and_tag(line, tag_)) {
      complete_ = true;
      return true;
    }
    if (!text_.empty()) text_.push_back('\n');
    text_.append(line);
    return true;
  }
  if (line == "__exception__") {
    in_block_ = true;
    return true;
  }
  if (line.starts_with("Code: ") && line.size() > 6 && line[6] >= '0' && line[6] <= '9') {
    text_ = std::string(line);
    complete_ = true;
    return true;
  }
  if (line.starts_with("{")) {
    auto v = parse_json(line, true);
    if (v && v->kind == JsonValue::Kind::Object) {
      // The last "exception" member, should the key be repeated.
      for (auto& [k, m] : v->members) {
        if (k != "exception") continue;
        text_ = m.kind == JsonValue::Kind::String ? m.text : compact_json(m);
        complete_ = true;
      }
      if (complete_) return true;
    }
  }
  return false;
}

std::optional<std::string> ExceptionScan::at_end() const {
  if (complete_ || in_block_) return text_;
  return std::nullopt;
}

}  // namespace qv::driver::clickhouse
