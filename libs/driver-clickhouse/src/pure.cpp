// Names, type classes, the shape of a request, the reading of failures and
// of exceptions the server writes into a successful body.

#include "qv/core/compare_rows.h"
#include "qv/driver-clickhouse/clickhouse.h"
#include "qv/driver/http/service.h"

namespace qv::driver::clickhouse {

std::string backtick_identifier(std::string_view name) {
  // The server reads backslash escapes between backquotes too: a lone
  // backslash would escape the next character (even the closing backquote),
  // so it is doubled along with the backquote.
  std::string out = "`";
  for (char c : name) {
    if (c == '`' || c == '\\') out.push_back(c);
    out.push_back(c);
  }
  out.push_back('`');
  return out;
}

std::string backtick_qualified_name(std::string_view database, std::string_view relation) {
  return backtick_identifier(database) + "." + backtick_identifier(relation);
}

ValueClass clickhouse_value_class(std::string_view type_name) {
  std::string_view t = http::trim_blanks(type_name);
  for (bool again = true; again;) {
    again = false;
    for (std::string_view wrapper : {"Nullable(", "LowCardinality(", "SimpleAggregateFunction("}) {
      if (t.starts_with(wrapper)) {
        t.remove_prefix(wrapper.size());
        while (!t.empty() && t.back() == ')') t.remove_suffix(1);
        t = http::trim_blanks(t);
        again = true;
        break;
      }
    }
  }
  static const std::pair<std::string_view, ValueClass> table[] = {
      {"Bool", ValueClass::Boolean},     {"JSON", ValueClass::Json},         {"Date", ValueClass::Temporal},
      {"Time", ValueClass::Temporal},    {"Interval", ValueClass::Temporal}, {"String", ValueClass::Text},
      {"FixedString", ValueClass::Text}, {"UUID", ValueClass::Text},         {"Enum", ValueClass::Text},
      {"IPv", ValueClass::Text},         {"Int", ValueClass::Number},        {"UInt", ValueClass::Number},
      {"Float", ValueClass::Number},     {"Decimal", ValueClass::Number}};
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

namespace {

// One scalar of UTF-8 text at `i`, which moves past it; a byte that begins
// no valid sequence reads as U+FFFD and moves one byte.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  i += n;
  return c;
}

// Characters that case mapping looks through when it decides whether a
// sigma ends a word: apostrophes, full stops, colons, modifier letters and
// symbols, combining marks and invisible format characters.
bool case_ignorable(char32_t c) {
  static const std::pair<char32_t, char32_t> ranges[] = {
      {'\'', '\''},     {'.', '.'},       {':', ':'},       {'^', '^'},         {'`', '`'},         {0xA8, 0xA8},
      {0xAD, 0xAD},     {0xAF, 0xAF},     {0xB4, 0xB4},     {0xB7, 0xB8},       {0x2B0, 0x36F},     {0x374, 0x375},
      {0x37A, 0x37A},   {0x384, 0x385},   {0x387, 0x387},   {0x483, 0x489},     {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},
      {0x1FBD, 0x1FBD}, {0x1FBF, 0x1FC1}, {0x1FCD, 0x1FCF}, {0x1FDD, 0x1FDF},   {0x1FED, 0x1FEF},   {0x1FFD, 0x1FFE},
      {0x200B, 0x200F}, {0x2018, 0x2019}, {0x2024, 0x2024}, {0x2027, 0x2027},   {0x2060, 0x2064},   {0x20D0, 0x20FF},
      {0xFE00, 0xFE0F}, {0xFE13, 0xFE13}, {0xFE52, 0xFE52}, {0xFE55, 0xFE55},   {0xFF07, 0xFF07},   {0xFF0E, 0xFF0E},
      {0xFF1A, 0xFF1A}, {0xFF3E, 0xFF3E}, {0xFF40, 0xFF40}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF}};
  for (auto [from, to] : ranges)
    if (c >= from && c <= to) return true;
  return false;
}

// Letters that have case: those of the Latin, Greek, Cyrillic, Armenian and
// Georgian blocks, and the full-width Latin ones.
bool cased(char32_t c) {
  if (case_ignorable(c)) return false;
  static const std::pair<char32_t, char32_t> ranges[] = {
      {'A', 'Z'},       {'a', 'z'},       {0xAA, 0xAA},     {0xB5, 0xB5},     {0xBA, 0xBA},     {0xC0, 0xD6},
      {0xD8, 0xF6},     {0xF8, 0x2AF},    {0x370, 0x373},   {0x376, 0x377},   {0x37B, 0x37D},   {0x37F, 0x37F},
      {0x386, 0x386},   {0x388, 0x3F5},   {0x3F7, 0x481},   {0x48A, 0x52F},   {0x531, 0x556},   {0x560, 0x588},
      {0x10A0, 0x10C5}, {0x1E00, 0x1FFC}, {0x2C00, 0x2C7F}, {0x2D00, 0x2D25}, {0xA640, 0xA66D}, {0xA680, 0xA69B},
      {0xA722, 0xA787}, {0xA78B, 0xA7FF}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A}};
  for (auto [from, to] : ranges)
    if (c >= from && c <= to) return true;
  return false;
}

}  // namespace

std::string like_pattern(std::string_view needle) {
  std::vector<char32_t> scalars;
  std::vector<std::string_view> pieces;
  for (std::size_t i = 0; i < needle.size();) {
    std::size_t from = i;
    scalars.push_back(next_scalar(needle, i));
    pieces.push_back(needle.substr(from, i - from));
  }
  // A capital sigma lowers to the final form when a cased letter comes
  // before it and none after it (looking through case-ignorable characters
  // both ways), as the server's lowerUTF8 lowers the names it is matched
  // against.
  auto final_sigma = [&](std::size_t k) {
    std::size_t b = k;
    while (b > 0 && case_ignorable(scalars[b - 1])) --b;
    if (b == 0 || !cased(scalars[b - 1])) return false;
    std::size_t a = k + 1;
    while (a < scalars.size() && case_ignorable(scalars[a])) ++a;
    return a == scalars.size() || !cased(scalars[a]);
  };
  std::string folded;
  for (std::size_t k = 0; k < scalars.size(); ++k)
    folded += scalars[k] == 0x3A3 && final_sigma(k) ? std::string("\xCF\x82") : qv::lower_name(pieces[k]);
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
  return AppError::query(std::move(text));
}

AppError classify_probe_error(const http::Error& e) {
  std::string text = client_error_text(e);
  if (text.find("AUTHENTICATION_FAILED") != std::string::npos || text.find("Code: 516") != std::string::npos ||
      text.find("Code: 194") != std::string::npos)
    return AppError::password_needed(std::move(text));
  return http_service::failure_of(e, http_service::kStatusNotJudged, std::move(text));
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
