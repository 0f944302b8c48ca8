// A TablePlus list: a JSON array of connection objects, or an object that
// keeps that array under "connections".
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "messages.h"
#include "qv/core/json.h"
#include "qv/transfer/connection_list.h"
#include "source_entry.h"
#include "qv/core/ascii_case.h"

namespace qv::transfer {

namespace {

// A list nested this deep is not a connection list, and a parser that
// followed it further would only spend stack on it.
constexpr std::uint32_t kDeepestNesting = 127;

// Where the first byte that is not UTF-8 sits, as a line and column (both
// from 1, columns counting bytes), or none for valid text.
std::optional<std::pair<std::uint64_t, std::uint64_t>> first_bad_utf8(std::string_view s) {
  std::uint64_t line = 1, column = 1;
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len != 0 && i + len <= s.size();
    if (ok && len > 1) {
      char32_t cp = c & (0xFF >> (len + 1));
      for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) ok = false;
        cp = (cp << 6) | (b & 0x3F);
      }
      static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      if (ok && (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    }
    if (!ok) return std::make_pair(line, column);
    if (c == '\n') {
      ++line;
      column = 1;
    } else {
      column += len;
    }
    i += len;
  }
  return std::nullopt;
}

// A number keeps the look of its text: an integer as its digits, a number
// with a fraction or an exponent never as plain digits, so that 5432.0 is
// not read as the port 5432.
std::string number_text(const Json& v) {
  if (v.type() == Json::Type::Int) return std::to_string(v.as_int());
  if (v.type() == Json::Type::Uint) return std::to_string(v.as_uint());
  std::string out;
  write_json_double(v.as_double(), out);
  if (out.find_first_of(".eE") == std::string::npos && out != "null") out += ".0";
  return out;
}

std::optional<std::string> text_under(const Json& entry, std::string_view key) {
  const Json* v = entry.find(key);
  if (!v) return std::nullopt;
  if (v->is_number()) return number_text(*v);
  if (v->is_string() && !v->as_string().empty()) return v->as_string();
  return std::nullopt;
}

std::optional<std::string> first_text_field(const Json& entry, std::string_view primary, std::string_view fallback) {
  if (auto t = text_under(entry, primary)) return t;
  return text_under(entry, fallback);
}

std::string lower_case(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// Whether a member's name speaks of a port, in any letter case.
bool names_a_port(std::string_view key) { return qv::text::ascii_lower(key).find("port") != std::string::npos; }

SourceEntry entry_of(const Json& e) {
  SourceEntry s;
  if (!e.is_object()) return s;
  s.name = first_text_field(e, "ConnectionName", "name").value_or("");
  s.host = first_text_field(e, "ServerAddress", "host").value_or("");
  if (s.host.empty()) s.host = first_text_field(e, "DatabaseHost", "Host").value_or("");
  s.database = first_text_field(e, "DatabaseName", "database").value_or("");
  s.username = first_text_field(e, "DatabaseUser", "user").value_or("");
  if (auto driver = first_text_field(e, "Driver", "driver")) s.driver = lower_case(*driver);
  auto port = first_text_field(e, "PortNumber", "port");
  if (!port) port = first_text_field(e, "DatabasePort", "Port");
  if (port) {
    s.port = read_port_text(*port);
    if (!s.port) s.driver.reset();  // a port that cannot be read leaves the entry unread
  } else {
    // A port given under a field read nowhere above is not replaced by the
    // kind's default: the entry names that field as what was not read.
    for (const auto& [key, value] : e.as_object())
      if (names_a_port(key) && text_under(e, key)) {
        s.unread_port_field = key;
        break;
      }
  }
  return s;
}

}  // namespace

Result<std::vector<SourceEntry>, AppError> read_tableplus_entries(std::string_view list) {
  if (auto bad = first_bad_utf8(list)) return err(AppError::internal(msg::not_json_at(bad->first, bad->second)));
  auto doc = parse_json(list, JsonParseOptions{kDeepestNesting});
  if (!doc) return err(AppError::internal(msg::not_json_at(doc.error().line, doc.error().column)));
  const Json* items = nullptr;
  if (doc->is_array()) items = &*doc;
  else if (doc->is_object()) items = doc->find("connections");
  if (!items || !items->is_array()) return err(AppError::internal(std::string(msg::not_tableplus_list)));
  bool any_object = false;
  for (const auto& e : items->as_array()) any_object = any_object || e.is_object();
  if (!any_object) return err(AppError::internal(std::string(msg::not_tableplus_list)));
  std::vector<SourceEntry> out;
  out.reserve(items->as_array().size());
  for (const auto& e : items->as_array()) out.push_back(entry_of(e));
  return out;
}

}  // namespace qv::transfer
