#include "qv/arrow/cells.h"

#include "messages.h"
#include "value_parts.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <tuple>
#include <vector>

namespace qv::arrow {

namespace {

using parts::append_int;
using parts::floor_div;
using parts::floor_mod;
using parts::half_to_float;
using parts::per_second;
using parts::two;

// ---- type texts ----------------------------------------------------------------

std::string_view unit_text(TimeUnit u) {
  switch (u) {
    case TimeUnit::Second: return "s";
    case TimeUnit::Milli: return "ms";
    case TimeUnit::Micro: return "\xC2\xB5s";
    case TimeUnit::Nano: return "ns";
  }
  return "s";
}

void append_escaped(std::string_view s, std::string& out) {
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// The Arrow name of a type this build keeps as unsupported, from its
// format: the view and run-end types by name, anything else as given.
std::string unsupported_name(std::string_view format) {
  if (format == "vz") return "BinaryView";
  if (format == "vu") return "Utf8View";
  if (format == "+vl") return "ListView";
  if (format == "+vL") return "LargeListView";
  if (format == "+r") return "RunEndEncoded";
  if (format.empty()) return "Unsupported";
  return "Unsupported(" + std::string(format) + ")";
}

void append_type(const Field& f, std::string& out);

// The element part of a list type: "non-null ", the type, and the field's
// name when it is not the conventional "item".
void append_element(const Field& element, std::string& out) {
  if (!element.nullable) out += "non-null ";
  append_type(element, out);
  if (element.name != "item") {
    out += ", field: '";
    out += element.name;
    out += '\'';
  }
}

void append_type(const Field& f, std::string& out) {
  if (f.dictionary) {
    out += "Dictionary(";
    Field key = f;
    key.dictionary.reset();
    append_type(key, out);
    out += ", ";
    append_type(*f.dictionary, out);
    out += ')';
    return;
  }
  const DataType& t = f.type;
  switch (t.id) {
    case TypeId::Null: out += "Null"; return;
    case TypeId::Boolean: out += "Boolean"; return;
    case TypeId::Int8: out += "Int8"; return;
    case TypeId::Int16: out += "Int16"; return;
    case TypeId::Int32: out += "Int32"; return;
    case TypeId::Int64: out += "Int64"; return;
    case TypeId::UInt8: out += "UInt8"; return;
    case TypeId::UInt16: out += "UInt16"; return;
    case TypeId::UInt32: out += "UInt32"; return;
    case TypeId::UInt64: out += "UInt64"; return;
    case TypeId::Float16: out += "Float16"; return;
    case TypeId::Float32: out += "Float32"; return;
    case TypeId::Float64: out += "Float64"; return;
    case TypeId::Decimal:
      out += "Decimal" + std::to_string(t.bit_width) + "(" + std::to_string(t.precision) + ", " +
             std::to_string(t.scale) + ")";
      return;
    case TypeId::Utf8: out += "Utf8"; return;
    case TypeId::LargeUtf8: out += "LargeUtf8"; return;
    case TypeId::Binary: out += "Binary"; return;
    case TypeId::LargeBinary: out += "LargeBinary"; return;
    case TypeId::FixedSizeBinary: out += "FixedSizeBinary(" + std::to_string(t.fixed_size) + ")"; return;
    case TypeId::Date32: out += "Date32"; return;
    case TypeId::Date64: out += "Date64"; return;
    case TypeId::Time32:
    case TypeId::Time64:
      out += t.id == TypeId::Time32 ? "Time32(" : "Time64(";
      out += unit_text(t.unit);
      out += ')';
      return;
    case TypeId::Timestamp:
      out += "Timestamp(";
      out += unit_text(t.unit);
      if (!t.timezone.empty()) {
        out += ", ";
        append_escaped(t.timezone, out);
      }
      out += ')';
      return;
    case TypeId::Duration:
      out += "Duration(";
      out += unit_text(t.unit);
      out += ')';
      return;
    case TypeId::IntervalMonths: out += "Interval(YearMonth)"; return;
    case TypeId::IntervalDayTime: out += "Interval(DayTime)"; return;
    case TypeId::IntervalMonthDayNano: out += "Interval(MonthDayNano)"; return;
    case TypeId::List:
    case TypeId::LargeList:
      out += t.id == TypeId::List ? "List(" : "LargeList(";
      if (!f.children.empty()) append_element(f.children[0], out);
      out += ')';
      return;
    case TypeId::FixedSizeList:
      out += "FixedSizeList(" + std::to_string(t.fixed_size) + " x ";
      if (!f.children.empty()) append_element(f.children[0], out);
      out += ')';
      return;
    case TypeId::Struct:
      out += "Struct(";
      for (std::size_t i = 0; i < f.children.size(); ++i) {
        if (i) out += ", ";
        append_escaped(f.children[i].name, out);
        out += ": ";
        if (!f.children[i].nullable) out += "non-null ";
        append_type(f.children[i], out);
      }
      out += ')';
      return;
    case TypeId::Map:
      out += "Map(";
      if (!f.children.empty()) {
        append_escaped(f.children[0].name, out);
        out += ": ";
        if (!f.children[0].nullable) out += "non-null ";
        append_type(f.children[0], out);
      }
      out += t.keys_sorted ? ", sorted)" : ", unsorted)";
      return;
    case TypeId::SparseUnion:
    case TypeId::DenseUnion:
      out += t.id == TypeId::SparseUnion ? "Union(Sparse" : "Union(Dense";
      for (std::size_t i = 0; i < f.children.size(); ++i) {
        out += ", ";
        out += std::to_string(i < t.union_type_ids.size() ? t.union_type_ids[i] : static_cast<int>(i));
        out += ": ";
        append_escaped(f.children[i].name, out);
        out += ": ";
        append_type(f.children[i], out);
      }
      out += ')';
      return;
    case TypeId::Unsupported: out += unsupported_name(t.format); return;
  }
}

// ---- zones ---------------------------------------------------------------------

// The offset of a zone in seconds: "+HH", "+HHMM" or "+HH:MM" under 24
// hours, or one of the names of UTC itself.
std::optional<std::int64_t> zone_offset(std::string_view z) {
  if (z == "UTC" || z == "Etc/UTC" || z == "Z" || z == "GMT") return 0;
  if (z.size() != 3 && z.size() != 5 && z.size() != 6) return std::nullopt;
  if (z[0] != '+' && z[0] != '-') return std::nullopt;
  auto digit = [&](std::size_t k) { return z[k] >= '0' && z[k] <= '9'; };
  if (!digit(1) || !digit(2)) return std::nullopt;
  int minutes = 0;
  if (z.size() == 5) {
    if (!digit(3) || !digit(4)) return std::nullopt;
    minutes = (z[3] - '0') * 10 + (z[4] - '0');
  } else if (z.size() == 6) {
    if (z[3] != ':' || !digit(4) || !digit(5)) return std::nullopt;
    minutes = (z[4] - '0') * 10 + (z[5] - '0');
  }
  int hours = (z[1] - '0') * 10 + (z[2] - '0');
  if (hours >= 24 || minutes >= 60) return std::nullopt;
  std::int64_t s = hours * 3600 + minutes * 60;
  return z[0] == '-' ? -s : s;
}

// The first reason a field (or one nested in it) cannot be written.
std::optional<std::string> unshowable(const Field& f) {
  if (f.type.id == TypeId::Unsupported) return msg::type_not_read(unsupported_name(f.type.format));
  if (f.type.id == TypeId::Map && (f.children.empty() || f.children[0].children.empty()))
    return std::string(msg::kMapWithoutEntries);
  if (f.dictionary)
    if (auto r = unshowable(*f.dictionary)) return r;
  for (const auto& c : f.children)
    if (auto r = unshowable(c)) return r;
  return std::nullopt;
}

// ---- values --------------------------------------------------------------------

// Shortest round-trip digits laid out plainly when their decimal exponent
// lies in [low, high) and in exponent form outside; `whole_point` adds ".0"
// to whole plain values. The exponent of the shortest digits is used, not
// the binary value, so that Float32 1e13 (a little under 10^13 in binary)
// is written 1e13.
template <class T>
void append_float(T v, int low, int high, bool always_plain, bool whole_point, std::string& out) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  if (v == 0) {
    out += std::signbit(v) ? "-0" : "0";
    if (whole_point) out += ".0";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool negative = sci[0] == '-';
  if (negative) sci.remove_prefix(1);
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (negative) out += '-';
  if (always_plain || (exponent >= low && exponent < high)) {
    int point = exponent + 1;  // digits before the point
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(point) - digits.size(), '0');
      if (whole_point) out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out += '.';
      out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
    return;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1, std::string::npos);
  }
  out += 'e';
  append_int(exponent, out);
}

void append_decimal(const ArrayView& v, std::int64_t i, std::string& out) {
  const DataType& t = v.type();
  bool negative = false;
  std::string digits = parts::integer_digits(v.fixed_bytes(i), static_cast<std::size_t>(t.bit_width / 8), negative);
  // A value with more digits than its precision keeps its first ones.
  if (t.precision > 0 && digits.size() > static_cast<std::size_t>(t.precision))
    digits.resize(static_cast<std::size_t>(t.precision));
  if (negative && digits != "0") out += '-';
  if (t.scale <= 0) {
    out += digits;
    if (digits != "0") out.append(static_cast<std::size_t>(-t.scale), '0');
    return;
  }
  auto scale = static_cast<std::size_t>(t.scale);
  if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
  out.append(digits, 0, digits.size() - scale);
  out += '.';
  out.append(digits, digits.size() - scale, scale);
}

// The proleptic Gregorian calendar reaches this far either way; beyond it a
// date has no reading.
constexpr std::int64_t kMaxDays = 95000000;

bool append_date(std::int64_t days, std::string& out) {
  if (days > kMaxDays || days < -kMaxDays) return false;
  auto [y, m, d] = parts::civil_from_days(days);
  char buf[32];
  if (y < 0 || y > 9999) std::snprintf(buf, sizeof buf, "%+05lld", static_cast<long long>(y));
  else std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(y));
  out += buf;
  out += '-';
  two(out, m);
  out += '-';
  two(out, d);
  return true;
}

// ".fff", ".ffffff" or ".fffffffff", the fewest that show the fraction; nothing for none.
void append_fraction(std::int64_t nanos, std::string& out) {
  if (nanos == 0) return;
  char buf[16];
  if (nanos % 1000000 == 0) std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(nanos / 1000000));
  else if (nanos % 1000 == 0) std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(nanos / 1000));
  else std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
  out += buf;
}

void append_clock(std::int64_t second_of_day, std::int64_t nanos, std::string& out) {
  two(out, static_cast<unsigned>(second_of_day / 3600));
  out += ':';
  two(out, static_cast<unsigned>(second_of_day / 60 % 60));
  out += ':';
  two(out, static_cast<unsigned>(second_of_day % 60));
  append_fraction(nanos, out);
}

// Writes the date and clock of `seconds` since the epoch; false when out of range.
bool append_date_time(std::int64_t seconds, std::int64_t nanos, std::string& out) {
  std::int64_t days = floor_div(seconds, 86400);
  std::int64_t second_of_day = floor_mod(seconds, 86400);
  if (!append_date(days, out)) return false;
  out += 'T';
  append_clock(second_of_day, nanos, out);
  return true;
}

void append_offset(std::int64_t offset, std::string& out) {
  if (offset == 0) {
    out += 'Z';
    return;
  }
  out += offset < 0 ? '-' : '+';
  std::int64_t a = offset < 0 ? -offset : offset;
  two(out, static_cast<unsigned>(a / 3600));
  out += ':';
  two(out, static_cast<unsigned>(a / 60 % 60));
}

void append_cast_error(std::int64_t value, const Field& f, std::string_view what, std::string& out) {
  std::string digits;
  append_int(value, digits);
  out += msg::cast_error(digits, what, arrow_type_text(f));
}

void append_timestamp(const ArrayView& v, std::int64_t i, std::string& out) {
  const DataType& t = v.type();
  std::int64_t count = v.value<std::int64_t>(i);
  std::int64_t per = per_second(t.unit);
  std::int64_t secs = floor_div(count, per);
  std::int64_t nanos = floor_mod(count, per) * (1000000000 / per);
  // A named zone (US/Eastern) would need the zone's rules to give local
  // time; the stored value is the instant in UTC, written so with "Z".
  std::optional<std::int64_t> offset;
  if (!t.timezone.empty()) offset = zone_offset(t.timezone).value_or(0);
  std::string text;
  bool ok = !offset || !__builtin_add_overflow(secs, *offset, &secs);
  ok = ok && append_date_time(secs, nanos, text);
  if (!ok) {
    append_cast_error(count, v.field(), "datetime", out);
    return;
  }
  out += text;
  if (offset) append_offset(*offset, out);
}

void append_duration(std::int64_t count, TimeUnit unit, std::string& out) {
  if (count == 0) {
    out += "P0D";
    return;
  }
  std::int64_t per = per_second(unit);
  // The magnitude in two parts, so that the lowest count stays in range.
  std::uint64_t mag = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  std::uint64_t whole = mag / static_cast<std::uint64_t>(per);
  std::uint64_t frac = mag % static_cast<std::uint64_t>(per);
  if (count < 0) out += '-';
  out += "PT";
  append_int(whole, out);
  if (frac) {
    int digits = unit == TimeUnit::Milli ? 3 : unit == TimeUnit::Micro ? 6 : 9;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*llu", digits, static_cast<unsigned long long>(frac));
    std::string f(buf);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  out += 'S';
}

// "<n> <word>" parts joined by blanks; the seconds part carries its fraction.
void append_interval(std::int64_t months, std::int64_t days, std::int64_t nanos, int fraction_digits,
                     std::string& out) {
  std::vector<std::string> parts;
  if (months) parts.push_back(std::to_string(months) + " mons");
  if (days) parts.push_back(std::to_string(days) + " days");
  std::uint64_t mag = nanos < 0 ? 0 - static_cast<std::uint64_t>(nanos) : static_cast<std::uint64_t>(nanos);
  std::string sign = nanos < 0 ? "-" : "";
  std::uint64_t hours = mag / 3600000000000ull;
  std::uint64_t mins = mag / 60000000000ull % 60;
  std::uint64_t secs = mag / 1000000000ull % 60;
  std::uint64_t sub = mag % 1000000000ull;
  if (hours) parts.push_back(sign + std::to_string(hours) + " hours");
  if (mins) parts.push_back(sign + std::to_string(mins) + " mins");
  if (secs || sub) {
    char buf[48];
    if (fraction_digits == 3)
      std::snprintf(buf, sizeof buf, "%s%llu.%03llu secs", sign.c_str(), static_cast<unsigned long long>(secs),
                    static_cast<unsigned long long>(sub / 1000000));
    else
      std::snprintf(buf, sizeof buf, "%s%llu.%09llu secs", sign.c_str(), static_cast<unsigned long long>(secs),
                    static_cast<unsigned long long>(sub));
    parts.emplace_back(buf);
  }
  if (parts.empty()) {
    out += "0 secs";
    return;
  }
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += ' ';
    out += parts[k];
  }
}

void append_hex(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    out += kHex[u >> 4];
    out += kHex[u & 15];
  }
}

void append_value(const ArrayView& v, std::int64_t i, std::string& out);

// Inside a nested value a null is the empty text.
void append_inner(const ArrayView& v, std::int64_t i, std::string& out) {
  if (v.type().id != TypeId::Null && v.is_null(i)) return;
  append_value(v, i, out);
}

void append_value(const ArrayView& v, std::int64_t i, std::string& out) {
  const DataType& t = v.type();
  if (const ArrayView* d = v.dictionary()) {
    append_inner(*d, v.key(i), out);
    return;
  }
  switch (t.id) {
    case TypeId::Null: break;
    case TypeId::Boolean: out += v.boolean(i) ? "true" : "false"; break;
    case TypeId::Int8: append_int(v.value<std::int8_t>(i), out); break;
    case TypeId::Int16: append_int(v.value<std::int16_t>(i), out); break;
    case TypeId::Int32: append_int(v.value<std::int32_t>(i), out); break;
    case TypeId::Int64: append_int(v.value<std::int64_t>(i), out); break;
    case TypeId::UInt8: append_int(v.value<std::uint8_t>(i), out); break;
    case TypeId::UInt16: append_int(v.value<std::uint16_t>(i), out); break;
    case TypeId::UInt32: append_int(v.value<std::uint32_t>(i), out); break;
    case TypeId::UInt64: append_int(v.value<std::uint64_t>(i), out); break;
    case TypeId::Float16: append_float(half_to_float(v.value<std::uint16_t>(i)), 0, 0, true, false, out); break;
    case TypeId::Float32: append_float(v.value<float>(i), -6, 13, false, true, out); break;
    case TypeId::Float64: append_float(v.value<double>(i), -5, 16, false, true, out); break;
    case TypeId::Decimal: append_decimal(v, i, out); break;
    case TypeId::Utf8:
    case TypeId::LargeUtf8: out += v.bytes(i); break;
    case TypeId::Binary:
    case TypeId::LargeBinary: append_hex(v.bytes(i), out); break;
    case TypeId::FixedSizeBinary:
      append_hex(
          std::string_view(reinterpret_cast<const char*>(v.fixed_bytes(i)), static_cast<std::size_t>(t.fixed_size)),
          out);
      break;
    case TypeId::Date32: {
      std::int64_t days = v.value<std::int32_t>(i);
      if (!append_date(days, out)) append_cast_error(days, v.field(), "temporal", out);
      break;
    }
    case TypeId::Date64: {
      std::int64_t ms = v.value<std::int64_t>(i);
      std::int64_t secs = floor_div(ms, 1000);
      std::string text;
      if (append_date_time(secs, floor_mod(ms, 1000) * 1000000, text)) out += text;
      else append_cast_error(ms, v.field(), "temporal", out);
      break;
    }
    case TypeId::Time32:
    case TypeId::Time64: {
      std::int64_t count = t.id == TypeId::Time32 ? v.value<std::int32_t>(i) : v.value<std::int64_t>(i);
      std::int64_t per = per_second(t.unit);
      std::int64_t secs = floor_div(count, per);
      if (secs < 0 || secs >= 86400) append_cast_error(count, v.field(), "temporal", out);
      else append_clock(secs, floor_mod(count, per) * (1000000000 / per), out);
      break;
    }
    case TypeId::Timestamp: append_timestamp(v, i, out); break;
    case TypeId::Duration: append_duration(v.value<std::int64_t>(i), t.unit, out); break;
    case TypeId::IntervalMonths: {
      std::int64_t months = v.value<std::int32_t>(i);
      std::int64_t years = floor_div(months, 12);
      append_int(years, out);
      out += " years ";
      append_int(months - years * 12, out);
      out += " mons";
      break;
    }
    case TypeId::IntervalDayTime: {
      const auto d = parts::day_time(v, i);
      append_interval(0, d.days, static_cast<std::int64_t>(d.ms) * 1000000, 3, out);
      break;
    }
    case TypeId::IntervalMonthDayNano: {
      const auto d = parts::month_day_nano(v, i);
      append_interval(d.months, d.days, d.ns, 9, out);
      break;
    }
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::FixedSizeList:
    case TypeId::Struct:
    case TypeId::Map:
      parts::append_container(v, i, out,
                              [&](const ArrayView& member, std::int64_t k) { append_inner(member, k, out); });
      break;
    case TypeId::SparseUnion:
    case TypeId::DenseUnion: {
      auto [child, slot] = v.union_slot(i);
      out += '{';
      out += v.field().children[child].name;
      out += '=';
      append_inner(v.children()[child], slot, out);
      out += '}';
      break;
    }
    case TypeId::Unsupported: break;
  }
}

}  // namespace

std::string arrow_type_text(const Field& field) {
  std::string out;
  append_type(field, out);
  return out;
}

Result<CellFormatter, std::string> CellFormatter::make(const ArrayView& column) {
  if (auto why = unshowable(column.field())) return err(std::move(*why));
  return CellFormatter(column);
}

std::optional<std::string> CellFormatter::text(std::int64_t row) const {
  const ArrayView& v = *column_;
  // Only the column's own validity makes a null: a Null column has none,
  // and a key that points at a null value is a valid row.
  if (v.type().id != TypeId::Null && v.is_null(row)) return std::nullopt;
  std::string out;
  append_value(v, row, out);
  return out;
}

}  // namespace qv::arrow
