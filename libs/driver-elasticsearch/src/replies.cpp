// Reply bodies and the wording of failures: every request of the driver (the
// probe, the SQL pages, the catalogue reads) parses and reports the same way.
#include <algorithm>
#include <charconv>

#include "qv/driver-elasticsearch/elasticsearch.h"
#include "qv/core/text_util.h"
#include "qv/driver/http/service.h"
#include "qv/driver/line_column.h"

namespace qv::driver::elasticsearch {

Result<Json, std::string> parse_reply(std::string_view body) {
  // The JSON layer refuses anything after the value but blanks, which is
  // the rule here: a second value is no reply of a cluster.
  auto parsed = parse_json(body);
  if (!parsed) return err(parsed.error().message);
  return std::move(*parsed);
}

bool names_version(const Json& root) {
  const Json* version = root.find("version");
  return version && version->is_object() && version->find("number") != nullptr;
}

bool reply_names_opensearch(const Json& root) {
  const Json* version = root.find("version");
  const Json* distribution = version && version->is_object() ? version->find("distribution") : nullptr;
  if (!distribution || !distribution->is_string()) return false;
  const std::string& d = distribution->as_string();
  constexpr std::string_view want = "opensearch";
  if (d.size() != want.size()) return false;
  for (std::size_t i = 0; i < d.size(); ++i)
    if (text::ascii_lower(d[i]) != want[i]) return false;
  return true;
}

AppError error_from_http_client(const http::Error& e) {
  return http_service::failure_of(e, http_service::kStatusJudged);
}

namespace {

// "line L:C:" at the start of a line, each number one or more digits with an
// optional "+".
std::optional<std::pair<std::uint64_t, std::uint64_t>> line_column_prefix(std::string_view line) {
  if (!line.starts_with("line ")) return std::nullopt;
  std::size_t at = 5;
  auto number = [&](std::uint64_t& out) {
    if (at < line.size() && line[at] == '+') ++at;
    std::size_t start = at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    if (at == start) return false;
    auto r = std::from_chars(line.data() + start, line.data() + at, out);
    // A number too large for 64 bits places nothing; it is still the form.
    if (r.ec != std::errc()) out = UINT64_MAX;
    return at < line.size() && line[at++] == ':';
  };
  std::uint64_t l = 0, c = 0;
  if (!number(l) || !number(c)) return std::nullopt;
  return std::make_pair(l, c);
}

std::optional<std::uint32_t> position_from_message(std::string_view message, std::string_view statement) {
  std::size_t at = 0;
  while (at <= message.size()) {
    std::size_t nl = message.find('\n', at);
    std::string_view line = message.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (auto lc = line_column_prefix(line)) return position_of_line_column(statement, lc->first, lc->second);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> non_negative_integer(const Json* v) {
  if (!v || !v->is_integer()) return std::nullopt;
  if (v->type() == Json::Type::Int && v->as_int() < 0) return std::nullopt;
  return v->as_uint();
}

}  // namespace

AppError error_from_cluster_reply(const Json& reply, std::string_view statement) {
  const Json* e = reply.is_object() ? reply.find("error") : nullptr;
  if (e && e->is_string()) return AppError::query(e->as_string());
  if (!e || !e->is_object()) return AppError::query(std::string(kSaidNothing));

  const Json* reason = e->find("reason");
  const Json* type = e->find("type");
  bool has_reason = reason && reason->is_string();
  std::string message;
  if (has_reason && type && type->is_string()) message = type->as_string() + ": " + reason->as_string();
  else if (has_reason) message = reason->as_string();
  else message = std::string(kSaidNothing);
  if (const Json* details = e->find("details"); details && details->is_string()) {
    if (message.find(details->as_string()) == std::string::npos) message += ": " + details->as_string();
  }

  std::optional<std::uint32_t> position;
  auto line = non_negative_integer(e->find("line"));
  auto col = non_negative_integer(e->find("col"));
  if (line && col) position = position_of_line_column(statement, *line, *col);
  if (!position && has_reason) position = position_from_message(message, statement);
  return AppError::query(std::move(message), std::nullopt, position);
}

std::string status_words(long status) {
  static constexpr std::pair<long, std::string_view> kPhrases[] = {{100, "Continue"},
                                                                   {101, "Switching Protocols"},
                                                                   {102, "Processing"},
                                                                   {103, "Early Hints"},
                                                                   {200, "OK"},
                                                                   {201, "Created"},
                                                                   {202, "Accepted"},
                                                                   {203, "Non Authoritative Information"},
                                                                   {204, "No Content"},
                                                                   {205, "Reset Content"},
                                                                   {206, "Partial Content"},
                                                                   {207, "Multi-Status"},
                                                                   {208, "Already Reported"},
                                                                   {226, "IM Used"},
                                                                   {300, "Multiple Choices"},
                                                                   {301, "Moved Permanently"},
                                                                   {302, "Found"},
                                                                   {303, "See Other"},
                                                                   {304, "Not Modified"},
                                                                   {305, "Use Proxy"},
                                                                   {307, "Temporary Redirect"},
                                                                   {308, "Permanent Redirect"},
                                                                   {400, "Bad Request"},
                                                                   {401, "Unauthorized"},
                                                                   {402, "Payment Required"},
                                                                   {403, "Forbidden"},
                                                                   {404, "Not Found"},
                                                                   {405, "Method Not Allowed"},
                                                                   {406, "Not Acceptable"},
                                                                   {407, "Proxy Authentication Required"},
                                                                   {408, "Request Timeout"},
                                                                   {409, "Conflict"},
                                                                   {410, "Gone"},
                                                                   {411, "Length Required"},
                                                                   {412, "Precondition Failed"},
                                                                   {413, "Payload Too Large"},
                                                                   {414, "URI Too Long"},
                                                                   {415, "Unsupported Media Type"},
                                                                   {416, "Range Not Satisfiable"},
                                                                   {417, "Expectation Failed"},
                                                                   {418, "I'm a teapot"},
                                                                   {421, "Misdirected Request"},
                                                                   {422, "Unprocessable Entity"},
                                                                   {423, "Locked"},
                                                                   {424, "Failed Dependency"},
                                                                   {425, "Too Early"},
                                                                   {426, "Upgrade Required"},
                                                                   {428, "Precondition Required"},
                                                                   {429, "Too Many Requests"},
                                                                   {431, "Request Header Fields Too Large"},
                                                                   {451, "Unavailable For Legal Reasons"},
                                                                   {500, "Internal Server Error"},
                                                                   {501, "Not Implemented"},
                                                                   {502, "Bad Gateway"},
                                                                   {503, "Service Unavailable"},
                                                                   {504, "Gateway Timeout"},
                                                                   {505, "HTTP Version Not Supported"},
                                                                   {506, "Variant Also Negotiates"},
                                                                   {507, "Insufficient Storage"},
                                                                   {508, "Loop Detected"},
                                                                   {510, "Not Extended"},
                                                                   {511, "Network Authentication Required"}};
  std::string out = std::to_string(status) + " ";
  for (auto& [code, phrase] : kPhrases)
    if (code == status) return out + std::string(phrase);
  return out + "<unknown status code>";
}

}  // namespace qv::driver::elasticsearch
