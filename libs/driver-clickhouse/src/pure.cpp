// Names, type classes, the shape of a request, the reading of failures and
// of exceptions the server writes into a successful body.
#include <cctype>

#include "qv/core/compare_rows.h"
#include "qv/driver-clickhouse/clickhouse.h"

namespace qv::driver::clickhouse {

std::string backtick_identifier(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out.push_back('`');
    out.push_back(c);
  }
  out.push_back('`');
  return out;
}

std::string backtick_qualified_name(std::string_view database, std::string_view relation) {
  return backtick_identifier(database) + "." + backtick_identifier(relation);
}

namespace {
std::string_view trim_ws(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}
}  // namespace

ValueClass clickhouse_value_class(std::string_view type_name) {
  std::string_view t = trim_ws(type_name);
  for (bool again = true; again;) {
    again = false;
    for (std::string_view wrapper : {"Nullable(", "LowCardinality(", "SimpleAggregateFunction("}) {
      if (t.starts_with(wrapper)) {
        t.remove_prefix(wrapper.size());
        while (!t.empty() && t.back() == ')') t.remove_suffix(1);
        t = trim_ws(t);
        again = true;
        break;
      }
    }
  }
  static const std::pair<std::string_view, ValueClass> table[] = {
      {"Bool", ValueClass::Boolean},  {"JSON", ValueClass::Json},        {"Date", ValueClass::Temporal},
      {"Time", ValueClass::Temporal}, {"Interval", ValueClass::Temporal}, {"String", ValueClass::Text},
      {"FixedString", ValueClass::Text}, {"UUID", ValueClass::Text},     {"Enum", ValueClass::Text},
      {"IPv", ValueClass::Text},      {"Int", ValueClass::Number},       {"UInt", ValueClass::Number},
      {"Float", ValueClass::Number},  {"Decimal", ValueClass::Number}};
  for (auto& [prefix, cls] : table)
    if (t.starts_with(prefix)) return cls;
  return ValueClass::Other;
}

NodeKind engine_kind(std::string_view engine) {
  if (engine == "View") return NodeKind::View;
  if (engine == "MaterializedView") return NodeKind::MaterializedView;
  return NodeKind::Table;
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

std::string kill_statement(std::string_view query_id) {
  // A ClickHouse string literal reads backslash escapes, so a backslash is
  // doubled with the quotes: otherwise one could end the literal early.
  std::string quoted;
  for (char c : query_id) {
    if (c == '\'' || c == '\\') quoted.push_back(c);
    quoted.push_back(c);
  }
  return "kill query where query_id = '" + quoted + "' sync";
}

std::string like_pattern(std::string_view needle) {
  std::string lower = qv::lower_name(needle);
  // A capital sigma that ends a word lowers to the final form.
  std::string folded;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (lower.compare(i, 2, "\xCF\x83") == 0 && i > 0) {
      std::size_t next = i + 2;
      bool word_ends = next >= lower.size() || static_cast<unsigned char>(lower[next]) < 0x80
                           ? next >= lower.size() || !std::isalnum(static_cast<unsigned char>(lower[next]))
                           : false;
      bool after_letter = lower[i - 1] != ' ';
      if (word_ends && after_letter) {
        folded += "\xCF\x82";
        ++i;
        continue;
      }
    }
    folded.push_back(lower[i]);
  }
  std::string out = "%";
  for (char c : folded) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('%');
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
  if (setup.password) r.headers.emplace_back("X-ClickHouse-Key", *setup.password);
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
  if (e.kind == http::ErrorKind::Status) {
    std::string_view body = trim_ws(e.body);
    if (!body.empty()) return http::strip_url_credentials(body);
  }
  return http::strip_url_credentials(e.text);
}

AppError classify_clickhouse_error(const http::Error& e) {
  std::string text = client_error_text(e);
  if (text.find("QUERY_WAS_CANCELLED") != std::string::npos || text.find("Code: 394") != std::string::npos)
    return AppError::cancelled();
  return AppError::query(std::move(text));
}

AppError classify_probe_error(const http::Error& e) {
  std::string text = client_error_text(e);
  if (text.find("AUTHENTICATION_FAILED") != std::string::npos || text.find("Code: 516") != std::string::npos ||
      text.find("Code: 194") != std::string::npos)
    return AppError::password_needed(std::move(text));
  if (e.kind == http::ErrorKind::Tls && e.tls) return AppError::connection(e.tls->message, e.tls->retriable);
  return AppError::connection(std::move(text), e.retriable());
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
      for (auto& [k, m] : v->members) {
        if (k != "exception") continue;
        text_ = m.kind == JsonValue::Kind::String ? m.text : compact_json(m);
        complete_ = true;
        return true;
      }
    }
  }
  return false;
}

std::optional<std::string> ExceptionScan::at_end() const {
  if (complete_ || in_block_) return text_;
  return std::nullopt;
}

}  // namespace qv::driver::clickhouse
