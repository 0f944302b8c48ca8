// A page's columns and values as the grid shows them: a value class from the
// type's base name, and a text (or null) for every JSON value of a row.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "qv/driver-trino/trino.h"

namespace qv::driver::trino {

namespace {

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void write_number(const Json& v, std::string& out) {
  if (v.type() == Json::Type::Uint) out += std::to_string(v.as_uint());
  else if (v.type() == Json::Type::Int) out += std::to_string(v.as_int());
  else out += double_text(v.as_double());
}

void write_compact(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::Type::Null: out += "null"; break;
    case Json::Type::Bool: out += v.as_bool() ? "true" : "false"; break;
    case Json::Type::Int:
    case Json::Type::Uint:
    case Json::Type::Double: write_number(v, out); break;
    case Json::Type::String: write_json_string_verbatim(v.as_string(), out); break;
    case Json::Type::Array: {
      out += '[';
      bool first = true;
      for (const Json& e : v.as_array()) {
        if (!first) out += ',';
        first = false;
        write_compact(e, out);
      }
      out += ']';
      break;
    }
    case Json::Type::Object: {
      // Byte order of keys; a key given twice keeps its last value.
      std::map<std::string_view, const Json*> members;
      for (const auto& [k, value] : v.as_object()) members[k] = &value;
      out += '{';
      bool first = true;
      for (const auto& [k, value] : members) {
        if (!first) out += ',';
        first = false;
        write_json_string_verbatim(k, out);
        out += ':';
        write_compact(*value, out);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

ValueClass trino_value_class(std::string_view type) {
  while (!type.empty() && is_space(static_cast<unsigned char>(type.front()))) type.remove_prefix(1);
  while (!type.empty() && is_space(static_cast<unsigned char>(type.back()))) type.remove_suffix(1);
  std::string_view base = type.substr(0, type.find_first_of(" ("));
  if (base == "tinyint" || base == "smallint" || base == "integer" || base == "bigint" || base == "real" ||
      base == "double" || base == "decimal")
    return ValueClass::Number;
  if (base == "boolean") return ValueClass::Boolean;
  if (base == "date" || base == "time" || base == "timestamp" || base == "interval") return ValueClass::Temporal;
  if (base == "json") return ValueClass::Json;
  if (base == "varchar" || base == "char" || base == "uuid" || base == "ipaddress") return ValueClass::Text;
  return ValueClass::Other;
}

std::vector<ColumnMeta> column_metas(const std::vector<PageColumn>& columns) {
  std::vector<ColumnMeta> out;
  out.reserve(columns.size());
  for (const PageColumn& c : columns)
    out.push_back(ColumnMeta{c.name, c.type, 0, trino_value_class(c.type), std::nullopt});
  return out;
}

std::string double_text(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-Infinity" : "Infinity");
  // The shortest round-trip digits and exponent, then laid out by hand.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, std::size_t(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  int e = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  int n = int(digits.size());
  if (e >= -5 && e <= 15) {
    if (e < 0) {
      out += "0.";
      out.append(std::size_t(-e - 1), '0');
      out += digits;
    } else if (n <= e + 1) {
      out += digits;
      out.append(std::size_t(e + 1 - n), '0');
      out += ".0";
    } else {
      out += digits.substr(0, std::size_t(e + 1));
      out += '.';
      out += digits.substr(std::size_t(e + 1));
    }
    return out;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  out += e < 0 ? '-' : '+';
  out += std::to_string(std::abs(e));
  return out;
}

std::optional<std::string> trino_cell(const Json& value) {
  switch (value.type()) {
    case Json::Type::Null: return std::nullopt;
    case Json::Type::Bool: return std::string(value.as_bool() ? "true" : "false");
    case Json::Type::String: return value.as_string();
    default: {
      std::string out;
      write_compact(value, out);
      return out;
    }
  }
}

}  // namespace qv::driver::trino
