// The texts of result cells and the descriptions of result columns: plain
// functions that never talk to a server.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <limits>

#include "qv/core/json.h"
#include "qv/driver-mysql/mysql.h"
#include "qv/driver/hex_text.h"

namespace qv::driver::mysql {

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
  if (cls == ValueClass::Temporal) return CompareKind::Moment;
  return CompareKind::Plain;
}

}  // namespace qv::driver::mysql
