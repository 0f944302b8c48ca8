// Cell texts of CQL values and the names of column types: one fixed set of
// rules that takes no display setting (timestamps in UTC, numbers without
// grouping), and the calendar arithmetic and decimal rendering behind them.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "qv/core/civil_days.h"
#include "qv/core/number_text.h"
#include "qv/driver-cassandra/cassandra.h"
#include "qv/driver/hex_text.h"

namespace qv::driver::cassandra {

using cql::TypeKind;
using cql::Value;
using cql::ValueKind;

namespace {

std::string hex_blob(std::string_view b) { return hex_text(b, HexCase::Upper, "0x"); }

std::string uuid_text(std::string_view b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    auto c = static_cast<unsigned char>(b[i]);
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string inet_text(std::string_view b) {
  auto u = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(b[i])); };
  auto v4 = [&](std::size_t at) {
    return std::to_string(u(at)) + "." + std::to_string(u(at + 1)) + "." + std::to_string(u(at + 2)) + "." +
           std::to_string(u(at + 3));
  };
  if (b.size() == 4) return v4(0);
  if (b.size() != 16) return hex_blob(b);  // the client lets no other length through
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = (u(2 * i) << 8) | u(2 * i + 1);
  bool mapped = true;
  for (int i = 0; i < 5; ++i) mapped = mapped && groups[i] == 0;
  if (mapped && groups[5] == 0xffff) return "::ffff:" + v4(12);
  // The first longest run of two or more zero groups becomes "::".
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len && j - i >= 2) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out.push_back(':');
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    out += buf;
  }
  return out;
}

std::string real_text(double v, bool single) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return single ? shortest_plain_float(static_cast<float>(v)) : shortest_plain_double(v);
}

// The diagnostic form of a float inside a vector: at least one fractional
// digit, exponent form from 1e16 up and below 1e-4.
std::string diagnostic_real(double v, bool single) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  double mag = std::fabs(v);
  char buf[64];
  if (mag != 0 && (mag >= 1e16 || mag < 1e-4)) {
    auto r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific)
                    : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    auto e = s.find('e');
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = exp[0] == '-';
    exp = exp.substr(1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mant + "e" + (neg ? "-" : "") + exp;
  }
  std::string s = real_text(v, single);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string debug_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

std::string_view kind_name(ValueKind k) {
  switch (k) {
    case ValueKind::Ascii: return "Ascii";
    case ValueKind::Text: return "Text";
    case ValueKind::Boolean: return "Boolean";
    case ValueKind::Blob: return "Blob";
    case ValueKind::Counter: return "Counter";
    case ValueKind::BigInt: return "BigInt";
    case ValueKind::Int: return "Int";
    case ValueKind::SmallInt: return "SmallInt";
    case ValueKind::TinyInt: return "TinyInt";
    case ValueKind::Varint: return "Varint";
    case ValueKind::Decimal: return "Decimal";
    case ValueKind::Float: return "Float";
    case ValueKind::Double: return "Double";
    case ValueKind::Date: return "Date";
    case ValueKind::Timestamp: return "Timestamp";
    case ValueKind::Time: return "Time";
    case ValueKind::Duration: return "Duration";
    case ValueKind::Uuid: return "Uuid";
    case ValueKind::Timeuuid: return "Timeuuid";
    case ValueKind::Inet: return "Inet";
    case ValueKind::Empty: return "Empty";
    case ValueKind::List: return "List";
    case ValueKind::Set: return "Set";
    case ValueKind::Map: return "Map";
    case ValueKind::Tuple: return "Tuple";
    case ValueKind::Udt: return "UserDefinedType";
    case ValueKind::Vector: return "Vector";
    case ValueKind::Custom: return "Custom";
    case ValueKind::Null: return "Null";
  }
  return "Value";
}

std::string diagnostic(const Value& v) {
  std::string name(kind_name(v.kind));
  switch (v.kind) {
    case ValueKind::Float: return name + "(" + diagnostic_real(v.real, true) + ")";
    case ValueKind::Double: return name + "(" + diagnostic_real(v.real, false) + ")";
    case ValueKind::Ascii:
    case ValueKind::Text: return name + "(" + debug_string(v.bytes) + ")";
    case ValueKind::Empty: return name;
    case ValueKind::Vector: {
      std::string out = "Vector([";
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ", ";
        out += diagnostic(v.items[i]);
      }
      return out + "])";
    }
    default: return name + "(" + cql_value_text(v, false) + ")";
  }
}

std::string joined(const std::vector<Value>& items, std::string_view open, std::string_view close) {
  std::string out(open);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i].kind == ValueKind::Null ? std::string("null") : cql_value_text(items[i], true);
  }
  return out + std::string(close);
}

}  // namespace

std::string cql_value_text(const Value& v, bool nested) {
  switch (v.kind) {
    case ValueKind::Ascii:
    case ValueKind::Text: return nested ? cql_literal(v.bytes) : v.bytes;
    case ValueKind::Boolean: return v.integer ? "true" : "false";
    case ValueKind::Blob:
    case ValueKind::Custom: return hex_blob(v.bytes);
    case ValueKind::Counter:
    case ValueKind::BigInt:
    case ValueKind::Int:
    case ValueKind::SmallInt:
    case ValueKind::TinyInt: return std::to_string(v.integer);
    case ValueKind::Varint: return varint_text(v.bytes, 0);
    case ValueKind::Decimal: return varint_text(v.bytes, static_cast<std::int32_t>(v.integer));
    case ValueKind::Float: return real_text(v.real, true);
    case ValueKind::Double: return real_text(v.real, false);
    case ValueKind::Date: return date_text(static_cast<std::uint32_t>(v.integer));
    case ValueKind::Timestamp: return timestamp_text(v.integer);
    case ValueKind::Time: return time_text(v.integer);
    case ValueKind::Duration: {
      std::string out;
      if (v.months != 0) out += std::to_string(v.months) + "mo";
      if (v.days != 0) out += std::to_string(v.days) + "d";
      if (v.integer != 0 || out.empty()) out += std::to_string(v.integer) + "ns";
      return out;
    }
    case ValueKind::Uuid:
    case ValueKind::Timeuuid: return uuid_text(v.bytes);
    case ValueKind::Inet: return inet_text(v.bytes);
    case ValueKind::Empty:
    case ValueKind::Null: return {};
    case ValueKind::List: return joined(v.items, "[", "]");
    case ValueKind::Set: return joined(v.items, "{", "}");
    case ValueKind::Tuple: return joined(v.items, "(", ")");
    case ValueKind::Map: {
      std::string out = "{";
      for (std::size_t i = 0; i + 1 < v.items.size(); i += 2) {
        if (i) out += ", ";
        out += cql_value_text(v.items[i], true) + ": " + cql_value_text(v.items[i + 1], true);
      }
      return out + "}";
    }
    case ValueKind::Udt: {
      std::string out = "{";
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ", ";
        out += (i < v.field_names.size() ? v.field_names[i] : std::string()) + ": ";
        out += v.items[i].kind == ValueKind::Null ? std::string("null") : cql_value_text(v.items[i], true);
      }
      return out + "}";
    }
    case ValueKind::Vector: return diagnostic(v);
  }
  return {};
}

std::string cql_type_text(const cql::Type& t) {
  switch (t.kind) {
    case TypeKind::Ascii: return "ascii";
    case TypeKind::Boolean: return "boolean";
    case TypeKind::Blob: return "blob";
    case TypeKind::Counter: return "counter";
    case TypeKind::Date: return "date";
    case TypeKind::Decimal: return "decimal";
    case TypeKind::Double: return "double";
    case TypeKind::Duration: return "duration";
    case TypeKind::Float: return "float";
    case TypeKind::Int: return "int";
    case TypeKind::BigInt: return "bigint";
    case TypeKind::Text: return "text";
    case TypeKind::Timestamp: return "timestamp";
    case TypeKind::Inet: return "inet";
    case TypeKind::SmallInt: return "smallint";
    case TypeKind::TinyInt: return "tinyint";
    case TypeKind::Time: return "time";
    case TypeKind::Timeuuid: return "timeuuid";
    case TypeKind::Uuid: return "uuid";
    case TypeKind::Varint: return "varint";
    case TypeKind::List: return "list<" + cql_type_text(t.params.at(0)) + ">";
    case TypeKind::Set: return "set<" + cql_type_text(t.params.at(0)) + ">";
    case TypeKind::Map: return "map<" + cql_type_text(t.params.at(0)) + ", " + cql_type_text(t.params.at(1)) + ">";
    case TypeKind::Vector: return "vector<" + cql_type_text(t.params.at(0)) + ", " + std::to_string(t.dimension) + ">";
    case TypeKind::Udt: return t.name;
    case TypeKind::Tuple: {
      std::string out = "tuple<";
      for (std::size_t i = 0; i < t.params.size(); ++i) {
        if (i) out += ", ";
        out += cql_type_text(t.params[i]);
      }
      return out + ">";
    }
    case TypeKind::Custom: return t.name;
  }
  return t.name;
}

ValueClass value_class_of(const cql::Type& t) {
  switch (t.kind) {
    case TypeKind::Ascii:
    case TypeKind::Text: return ValueClass::Text;
    case TypeKind::Boolean: return ValueClass::Boolean;
    case TypeKind::Blob: return ValueClass::Binary;
    case TypeKind::TinyInt:
    case TypeKind::SmallInt:
    case TypeKind::Int:
    case TypeKind::BigInt:
    case TypeKind::Varint:
    case TypeKind::Counter:
    case TypeKind::Float:
    case TypeKind::Double:
    case TypeKind::Decimal: return ValueClass::Number;
    case TypeKind::Date:
    case TypeKind::Time:
    case TypeKind::Timestamp: return ValueClass::Temporal;
    default: return ValueClass::Other;
  }
}

ColumnMeta column_meta(const cql::ColumnSpec& spec) {
  ColumnMeta m;
  m.name = spec.name;
  m.type_name = cql_type_text(spec.type);
  m.type_oid = 0;
  m.class_ = value_class_of(spec.type);
  return m;
}

// ---- calendar arithmetic and decimal rendering: the proleptic Gregorian
// calendar with astronomical year numbering.

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The date of a day count from 1970-01-01.
std::string civil_text(std::int64_t days) {
  const CivilDate date = civil_from_days(days);
  const std::int64_t year = date.year, month = date.month, day = date.day;
  char buf[48];
  // Four characters at least, the sign counted in the width.
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day));
  return buf;
}

}  // namespace

std::string fraction_text(std::int64_t nanos, int digits) {
  if (nanos == 0) return {};
  std::int64_t div = 1;
  for (int i = 0; i < 9 - digits; ++i) div *= 10;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", digits, static_cast<long long>(nanos / div));
  std::string s(buf);
  while (!s.empty() && s.back() == '0') s.pop_back();
  return "." + s;
}

// A CQL date counts days from 2^31 at 1970-01-01.
std::string date_text(std::uint32_t day) { return civil_text(static_cast<std::int64_t>(day) - 2147483648LL); }

std::string timestamp_text(std::int64_t millis) {
  // Millisecond counts near the ends of the range would overflow the day
  // product; the quotient and remainder are taken apart instead.
  std::int64_t day = floor_div(millis, 86400000);
  std::int64_t ms = millis - day * 86400000;
  char buf[32];
  std::snprintf(buf, sizeof buf, " %02lld:%02lld:%02lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>((ms / 60000) % 60), static_cast<long long>((ms / 1000) % 60));
  return civil_text(day) + buf + fraction_text((ms % 1000) * 1000000, 3) + "+0000";
}

std::string time_text(std::int64_t nanos) {
  constexpr std::int64_t kDay = 86400000000000LL;
  std::int64_t n = nanos % kDay;
  if (n < 0) n += kDay;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(n / 3600000000000LL),
                static_cast<long long>((n / 60000000000LL) % 60), static_cast<long long>((n / 1000000000LL) % 60));
  return buf + fraction_text(n % 1000000000LL, 9);
}

std::string varint_text(std::string_view bytes, std::int32_t scale) {
  if (bytes.empty()) return "0";
  std::vector<std::uint8_t> mag(bytes.begin(), bytes.end());
  bool negative = mag[0] & 0x80;
  if (negative) {
    for (auto& b : mag) b = static_cast<std::uint8_t>(~b);
    for (std::size_t i = mag.size(); i-- > 0;) {
      if (++mag[i] != 0) break;
    }
  }
  // Base 256 to base 10 by repeated division, least significant digit first.
  std::string digits;
  std::size_t start = 0;
  while (start < mag.size() && mag[start] == 0) ++start;
  while (start < mag.size()) {
    unsigned rem = 0;
    for (std::size_t i = start; i < mag.size(); ++i) {
      unsigned cur = rem * 256 + mag[i];
      mag[i] = static_cast<std::uint8_t>(cur / 10);
      rem = cur % 10;
    }
    digits.push_back(static_cast<char>('0' + rem));
    while (start < mag.size() && mag[start] == 0) ++start;
  }
  if (digits.empty()) digits = "0";
  std::string text(digits.rbegin(), digits.rend());
  if (scale > 0) {
    auto s = static_cast<std::size_t>(scale);
    if (text.size() <= s) text.insert(0, s - text.size() + 1, '0');
    text.insert(text.size() - s, ".");
  } else if (scale < 0) {
    text += "E" + std::to_string(-static_cast<std::int64_t>(scale));
  }
  return negative ? "-" + text : text;
}

}  // namespace qv::driver::cassandra
