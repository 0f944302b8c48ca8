// The products, their duties, quoting, value rendering, column descriptions
// and the wording of failures: plain functions that never talk to a server.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <limits>

#include "qv/core/json.h"
#include "messages.h"
#include "qv/driver-mysql/mysql.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/hex_text.h"
#include "qv/sqltext/tokens.h"

namespace qv::driver::mysql {

// ---- products ------------------------------------------------------------------------

std::string_view flavour_name(Flavour f) {
  switch (f) {
    case Flavour::Mysql: return "mysql";
    case Flavour::MariaDb: return "mariadb";
    case Flavour::GreptimeDb: return "greptimedb";
    case Flavour::TiDb: return "tidb";
    case Flavour::OceanBase: return "oceanbase";
    case Flavour::Doris: return "doris";
  }
  return "mysql";
}

ServerVariant flavour_variant(Flavour f) {
  switch (f) {
    case Flavour::Mysql: return ServerVariant::Mysql;
    case Flavour::MariaDb: return ServerVariant::MariaDb;
    case Flavour::GreptimeDb: return ServerVariant::GreptimeDb;
    case Flavour::TiDb: return ServerVariant::TiDb;
    case Flavour::OceanBase: return ServerVariant::OceanBase;
    case Flavour::Doris: return ServerVariant::Doris;
  }
  return ServerVariant::Mysql;
}

std::optional<std::string_view> release_marker(Flavour f) {
  switch (f) {
    case Flavour::Mysql:
    case Flavour::MariaDb: return std::nullopt;
    default: return flavour_name(f);
  }
}

Flavour flavour_of_banner(std::string_view banner) {
  std::string low = sqltext::ascii_lower(banner);
  static constexpr std::array<std::pair<std::string_view, Flavour>, 4> markers = {{{"mariadb", Flavour::MariaDb},
                                                                                   {"tidb", Flavour::TiDb},
                                                                                   {"greptimedb", Flavour::GreptimeDb},
                                                                                   {"oceanbase", Flavour::OceanBase}}};
  for (const auto& [word, f] : markers)
    if (low.find(word) != std::string::npos) return f;
  return Flavour::Mysql;
}

Flavour flavour_of_probe(std::string_view banner, std::optional<std::string_view> comment) {
  Flavour f = flavour_of_banner(banner);
  if (f == Flavour::Mysql && comment && sqltext::ascii_lower(*comment).find("doris") != std::string::npos)
    return Flavour::Doris;
  return f;
}

std::vector<Duty> flavour_duties(Flavour f) {
  using D = Duty;
  std::vector<Duty> out;
  for (std::size_t n = 0; n < kDutyCount; ++n) {
    auto d = static_cast<Duty>(n);
    bool yes = false;
    switch (d) {
      case D::Cancel:
      case D::Ddl: yes = false; break;
      case D::Search:
      case D::Snapshot: yes = true; break;
      case D::Edit:
      case D::Load: yes = f != Flavour::GreptimeDb && f != Flavour::Doris; break;
      case D::Dump:
      case D::InsertScript: yes = f != Flavour::Doris; break;
      case D::Diagram: yes = f != Flavour::GreptimeDb; break;
      case D::Estimate:
      case D::Usages: yes = f == Flavour::Mysql; break;
      case D::Explain: yes = f == Flavour::Mysql || f == Flavour::MariaDb; break;
      case D::Sessions:
      case D::CancelSession:
      case D::EndSession: yes = f == Flavour::Mysql || f == Flavour::MariaDb || f == Flavour::TiDb; break;
    }
    if (yes) out.push_back(d);
  }
  return out;
}

Capabilities flavour_capabilities(Flavour f) {
  Capabilities c = kind_capabilities_of(DbKind::Mysql);
  c.duties = flavour_duties(f);
  return c;
}

std::optional<std::string> release_label(std::string_view text, std::optional<std::string_view> marker) {
  std::string_view rest = text;
  if (marker && !marker->empty()) {
    auto at = sqltext::ascii_lower(text).find(sqltext::ascii_lower(*marker));
    if (at != std::string::npos) rest = text.substr(at + marker->size());
  }
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (!digit(rest[i])) continue;
    std::size_t j = i;
    while (j < rest.size() && (digit(rest[j]) || rest[j] == '.')) ++j;
    std::string label(rest.substr(i, j - i));
    while (!label.empty() && label.back() == '.') label.pop_back();
    return label;
  }
  return std::nullopt;
}

// ---- names and literals ------------------------------------------------------------------

std::string escape_char(std::string_view text, char c, std::string_view pair) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char ch : text) {
    if (ch == c) out += pair;
    else out += ch;
  }
  return out;
}

std::string backtick_name(std::string_view name) { return "`" + escape_char(name, '`', "``") + "`"; }

std::string backtick_path(std::string_view schema, std::string_view name) {
  return backtick_name(schema) + "." + backtick_name(name);
}

std::string text_literal(std::string_view text) {
  return "'" + escape_char(escape_char(text, '\\', "\\\\"), '\'', "''") + "'";
}

std::string contains_pattern(std::string_view needle) {
  std::string p = escape_char(needle, '\\', "\\\\");
  p = escape_char(p, '%', "\\%");
  p = escape_char(p, '_', "\\_");
  return "%" + p + "%";
}

// ---- values ----------------------------------------------------------------------------

std::string hex_upper(std::string_view bytes) { return hex_text(bytes, HexCase::Upper); }

namespace {
template <class F>
std::string shortest_fixed(F v) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  std::string out(buf, r.ptr);
  return out;
}

std::string pad(std::uint64_t v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llu", width, static_cast<unsigned long long>(v));
  return buf;
}
}  // namespace

std::optional<std::string> value_text(const ClientValue& value, ValueClass cls) {
  return std::visit(
      [&](const auto& v) -> std::optional<std::string> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, NullValue>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, std::string>) {
          return cls == ValueClass::Binary ? hex_upper(v) : repair_utf8(v);
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          return shortest_fixed(v);
        } else if constexpr (std::is_same_v<T, DateTimeValue>) {
          std::string out = pad(v.year, 4) + "-" + pad(v.month, 2) + "-" + pad(v.day, 2);
          if (v.hour == 0 && v.minute == 0 && v.second == 0 && v.micros == 0) return out;
          out += " " + pad(v.hour, 2) + ":" + pad(v.minute, 2) + ":" + pad(v.second, 2);
          if (v.micros != 0) out += "." + pad(v.micros, 6);
          return out;
        } else {
          std::uint64_t hours = static_cast<std::uint64_t>(v.days) * 24 + v.hours;
          if (hours > std::numeric_limits<std::uint32_t>::max()) hours = std::numeric_limits<std::uint32_t>::max();
          std::string out = v.negative ? "-" : "";
          out += pad(hours, 2) + ":" + pad(v.minutes, 2) + ":" + pad(v.seconds, 2);
          if (v.micros != 0) out += "." + pad(v.micros, 6);
          return out;
        }
      },
      value);
}

// ---- result columns ------------------------------------------------------------------------

ValueClass column_value_class(std::uint32_t type, std::uint32_t charset) {
  switch (type) {
    case 16:
    case 242:
    case 255: return ValueClass::Binary;
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 8:
    case 9:
    case 13:
    case 246: return ValueClass::Number;
    case 7:
    case 10:
    case 11:
    case 12:
    case 14:
    case 17:
    case 18:
    case 19: return ValueClass::Temporal;
    case 245: return ValueClass::Json;
    case 247:
    case 248: return ValueClass::Text;
    case 15:
    case 249:
    case 250:
    case 251:
    case 252:
    case 253:
    case 254: return charset == kBinaryCharset ? ValueClass::Binary : ValueClass::Text;
    default: return ValueClass::Other;
  }
}

std::string column_type_name(std::uint32_t type, std::uint32_t flags, std::uint32_t charset) {
  bool binary = charset == kBinaryCharset;
  std::string name;
  switch (type) {
    case 0: name = "decimal"; break;
    case 1: name = "tinyint"; break;
    case 2: name = "smallint"; break;
    case 3: name = "int"; break;
    case 4: name = "float"; break;
    case 5: name = "double"; break;
    case 6: name = "null"; break;
    case 7: name = "timestamp"; break;
    case 8: name = "bigint"; break;
    case 9: name = "mediumint"; break;
    case 10: name = "date"; break;
    case 11: name = "time"; break;
    case 12: name = "datetime"; break;
    case 13: name = "year"; break;
    case 14: name = "date"; break;
    case 15: name = binary ? "varbinary" : "varchar"; break;
    case 16: name = "bit"; break;
    case 17: name = "timestamp"; break;
    case 18: name = "datetime"; break;
    case 19: name = "time"; break;
    case 242: name = "vector"; break;
    case 245: name = "json"; break;
    case 246: name = "decimal"; break;
    case 247: name = "enum"; break;
    case 248: name = "set"; break;
    case 249: name = binary ? "tinyblob" : "tinytext"; break;
    case 250: name = binary ? "mediumblob" : "mediumtext"; break;
    case 251: name = binary ? "longblob" : "longtext"; break;
    case 252: name = binary ? "blob" : "text"; break;
    case 253: name = binary ? "varbinary" : "varchar"; break;
    case 254: name = binary ? "binary" : "char"; break;
    case 255: name = "geometry"; break;
    default: name = "unknown"; break;
  }
  bool numeric = type <= 5 || type == 8 || type == 9 || type == 13 || type == 246;
  if ((flags & 32u) != 0 && numeric) name += " unsigned";
  return name;
}

ColumnMeta column_meta(const ColumnFacts& c) {
  ColumnMeta m;
  m.name = c.origin.name;
  m.type_name = column_type_name(c.type, c.flags, c.charset);
  m.type_oid = c.type & 0xFF;
  m.class_ = column_value_class(c.type, c.charset);
  if (c.origin.has_origin())
    m.origin = ColumnAddress{ColumnAddress::Named{c.origin.schema, c.origin.table, c.origin.column}};
  return m;
}

CompareKind compare_kind(std::uint32_t type, std::uint32_t charset) {
  ValueClass cls = column_value_class(type, charset);
  if (cls == ValueClass::Binary) return CompareKind::AsHex;
  if (cls == ValueClass::Json || type == 4) return CompareKind::AsText;
  if (type == 5) return CompareKind::Double;
  return CompareKind::Plain;
}

// ---- failures --------------------------------------------------------------------------

bool from_server(const ClientFailure& f) { return f.code >= 1000 && !(f.code >= 2000 && f.code < 3000); }

bool tls_failure(const ClientFailure& f) {
  // 2026: the TLS connection error; its text names what the TLS layer said.
  return f.code == 2026;
}

std::string client_text(const ClientFailure& f) {
  if (from_server(f))
    return "Server error: `ERROR " + std::to_string(f.code) + " (" + f.sqlstate + "): " + f.message + "'";
  if (tls_failure(f)) return "Input/output error: TLS error: `" + f.message + "'";
  // 2002-2013, 2055: sockets that would not open, broke or closed.
  if ((f.code >= 2002 && f.code <= 2006) || f.code == 2011 || f.code == 2013 || f.code == 2055)
    return std::string(msg::kInputOutputError) + f.message;
  if (f.code >= 2000) return "Driver error: `" + f.message + "'";
  return "Other error: " + f.message;
}

AppError to_app_error(const ClientFailure& f) {
  if (from_server(f)) return AppError::query(f.message, f.sqlstate);
  return AppError::connection(client_text(f), true);
}

AppError connect_error(const ClientFailure& f, bool password_given) {
  std::string text = client_text(f);
  if (f.code == 1045 && !password_given) return AppError::password_needed(text);
  if (f.code == 1045 || f.code == 1044) return AppError::connection(text, false);
  if (from_server(f)) return AppError::connection(text, true);
  // TLS asked of a server that offers none, and every TLS failure.
  if (tls_failure(f) || f.code == 2061 || f.message.find("SSL") != std::string::npos ||
      f.message.find("TLS") != std::string::npos || f.message.find("certificate") != std::string::npos)
    return AppError::connection(text, false);
  return AppError::connection(text, true);
}

}  // namespace qv::driver::mysql
