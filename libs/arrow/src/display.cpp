#include "qv/arrow/display.h"

#include "value_parts.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>

namespace qv::arrow {

namespace {

using parts::append_int;
using parts::floor_div;
using parts::half_to_float;
using parts::per_second;
using parts::two;

template <class T>
void append_float(T v, std::string& out) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_decimal(const ArrayView& v, std::int64_t i, std::string& out) {
  const DataType& t = v.type();
  std::size_t width = static_cast<std::size_t>(t.bit_width / 8);
  const std::uint8_t* p = v.fixed_bytes(i);
  bool negative = false;
  std::string digits = parts::integer_digits(p, width, negative);
  if (negative) out += '-';
  auto scale = static_cast<std::size_t>(t.scale);
  if (scale == 0) {
    out += digits;
    return;
  }
  if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
  out.append(digits, 0, digits.size() - scale);
  out += '.';
  out.append(digits, digits.size() - scale, scale);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void append_date(std::int64_t days, std::string& out) {
  auto [y, m, d] = parts::civil_from_days(days);
  if (y < 0) {
    out += '-';
    y = -y;
  }
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(y));
  out += buf;
  out += '-';
  two(out, m);
  out += '-';
  two(out, d);
}

int fraction_digits(TimeUnit u) {
  return u == TimeUnit::Second ? 0 : u == TimeUnit::Milli ? 3 : u == TimeUnit::Micro ? 6 : 9;
}

// "HH:MM:SS[.fff]" of a count of units within a day (or beyond, for times).
void append_clock(std::int64_t seconds_of_day, std::int64_t fraction, TimeUnit unit, std::string& out) {
  two(out, static_cast<unsigned>(seconds_of_day / 3600));
  out += ':';
  two(out, static_cast<unsigned>(seconds_of_day / 60 % 60));
  out += ':';
  two(out, static_cast<unsigned>(seconds_of_day % 60));
  int digits = fraction_digits(unit);
  if (digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, ".%0*lld", digits, static_cast<long long>(fraction));
    out += buf;
  }
}

// A fixed offset zone "+HH:MM" or "-HH:MM" in seconds, or none.
std::optional<std::int64_t> offset_zone(std::string_view z) {
  if (z.size() != 6 || (z[0] != '+' && z[0] != '-') || z[3] != ':') return std::nullopt;
  for (int k : {1, 2, 4, 5})
    if (z[k] < '0' || z[k] > '9') return std::nullopt;
  std::int64_t s = ((z[1] - '0') * 10 + (z[2] - '0')) * 3600 + ((z[4] - '0') * 10 + (z[5] - '0')) * 60;
  return z[0] == '-' ? -s : s;
}

void append_timestamp(std::int64_t count, const DataType& t, std::string& out) {
  std::int64_t per = per_second(t.unit);
  std::int64_t secs = floor_div(count, per);
  std::int64_t frac = count % per;
  if (frac < 0) frac += per;
  auto offset = offset_zone(t.timezone);
  // An instant at the very end of the range has no local reading: its count.
  if (offset && __builtin_add_overflow(secs, *offset, &secs)) {
    append_int(count, out);
    return;
  }
  std::int64_t days = floor_div(secs, 86400);
  // The second of the day from the remainder: days * 86400 itself leaves the
  // range for the earliest instants.
  std::int64_t second_of_day = secs % 86400;
  if (second_of_day < 0) second_of_day += 86400;
  append_date(days, out);
  out += ' ';
  append_clock(second_of_day, frac, t.unit, out);
  if (offset) out += t.timezone;
  else if (!t.timezone.empty()) out += 'Z';
}

void append_quoted(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

void append_hex(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    out += kHex[u >> 4];
    out += kHex[u & 15];
  }
}

void append_value(const ArrayView& v, std::int64_t i, std::string& out, bool nested);

void append_nested(const ArrayView& v, std::int64_t i, std::string& out) {
  if (v.is_null(i)) {
    out += "null";
    return;
  }
  append_value(v, i, out, true);
}

void append_value(const ArrayView& v, std::int64_t i, std::string& out, bool nested) {
  const DataType& t = v.type();
  if (const ArrayView* d = v.dictionary()) {
    std::int64_t k = v.key(i);
    if (d->is_null(k)) {
      out += "null";
      return;
    }
    append_value(*d, k, out, nested);
    return;
  }
  switch (t.id) {
    case TypeId::Null: out += "null"; break;
    case TypeId::Boolean: out += v.boolean(i) ? "true" : "false"; break;
    case TypeId::Int8: append_int(v.value<std::int8_t>(i), out); break;
    case TypeId::Int16: append_int(v.value<std::int16_t>(i), out); break;
    case TypeId::Int32: append_int(v.value<std::int32_t>(i), out); break;
    case TypeId::Int64: append_int(v.value<std::int64_t>(i), out); break;
    case TypeId::UInt8: append_int(v.value<std::uint8_t>(i), out); break;
    case TypeId::UInt16: append_int(v.value<std::uint16_t>(i), out); break;
    case TypeId::UInt32: append_int(v.value<std::uint32_t>(i), out); break;
    case TypeId::UInt64: append_int(v.value<std::uint64_t>(i), out); break;
    case TypeId::Float16: append_float(half_to_float(v.value<std::uint16_t>(i)), out); break;
    case TypeId::Float32: append_float(v.value<float>(i), out); break;
    case TypeId::Float64: append_float(v.value<double>(i), out); break;
    case TypeId::Decimal: append_decimal(v, i, out); break;
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
      if (nested) append_quoted(v.bytes(i), out);
      else out += v.bytes(i);
      break;
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::FixedSizeBinary: {
      std::string_view b = t.id == TypeId::FixedSizeBinary
                               ? std::string_view(reinterpret_cast<const char*>(v.fixed_bytes(i)),
                                                  static_cast<std::size_t>(t.fixed_size))
                               : v.bytes(i);
      if (nested) out += '"';
      append_hex(b, out);
      if (nested) out += '"';
      break;
    }
    case TypeId::Date32:
    case TypeId::Date64: {
      std::int64_t days =
          t.id == TypeId::Date32 ? v.value<std::int32_t>(i) : floor_div(v.value<std::int64_t>(i), 86400000);
      if (nested) out += '"';
      append_date(days, out);
      if (nested) out += '"';
      break;
    }
    case TypeId::Time32:
    case TypeId::Time64: {
      std::int64_t count = t.id == TypeId::Time32 ? v.value<std::int32_t>(i) : v.value<std::int64_t>(i);
      std::int64_t per = per_second(t.unit);
      std::int64_t secs = floor_div(count, per);
      if (nested) out += '"';
      if (secs < 0 || secs >= 86400 * 1000LL) append_int(count, out);  // no clock reading; the raw count
      else append_clock(secs, count - secs * per, t.unit, out);
      if (nested) out += '"';
      break;
    }
    case TypeId::Timestamp:
      if (nested) out += '"';
      append_timestamp(v.value<std::int64_t>(i), t, out);
      if (nested) out += '"';
      break;
    case TypeId::Duration:
      append_int(v.value<std::int64_t>(i), out);
      out += t.unit == TimeUnit::Second  ? "s"
             : t.unit == TimeUnit::Milli ? "ms"
             : t.unit == TimeUnit::Micro ? "us"
                                         : "ns";
      break;
    case TypeId::IntervalMonths:
      append_int(v.value<std::int32_t>(i), out);
      out += " months";
      break;
    case TypeId::IntervalDayTime: {
      const auto d = parts::day_time(v, i);
      append_int(d.days, out);
      out += " days ";
      append_int(d.ms, out);
      out += " ms";
      break;
    }
    case TypeId::IntervalMonthDayNano: {
      const auto d = parts::month_day_nano(v, i);
      append_int(d.months, out);
      out += " months ";
      append_int(d.days, out);
      out += " days ";
      append_int(d.ns, out);
      out += " ns";
      break;
    }
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::FixedSizeList:
    case TypeId::Struct:
    case TypeId::Map:
      parts::append_container(v, i, out,
                              [&](const ArrayView& member, std::int64_t k) { append_nested(member, k, out); });
      break;
    case TypeId::SparseUnion:
    case TypeId::DenseUnion: {
      auto [child, slot] = v.union_slot(i);
      const ArrayView& c = v.children()[child];
      if (c.is_null(slot)) out += "null";
      else append_value(c, slot, out, nested);
      break;
    }
    case TypeId::Unsupported: break;
  }
}

}  // namespace

bool displayable(const Field& field) {
  if (field.type.id == TypeId::Unsupported) return false;
  if (field.dictionary && !displayable(*field.dictionary)) return false;
  if (field.type.id == TypeId::Map && (field.children.empty() || field.children[0].children.empty())) return false;
  for (const auto& c : field.children)
    if (!displayable(c)) return false;
  return true;
}

void append_display(const ArrayView& v, std::int64_t i, std::string& out) { append_value(v, i, out, false); }

std::optional<std::string> display_text(const ArrayView& v, std::int64_t i) {
  if (v.is_null(i)) return std::nullopt;
  // A key that points at a null value is a null too.
  if (const ArrayView* d = v.dictionary(); d && d->is_null(v.key(i))) return std::nullopt;
  std::string out;
  append_display(v, i, out);
  return out;
}

}  // namespace qv::arrow
