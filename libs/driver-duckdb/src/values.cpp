// Cell texts: the grid's text of every DuckDB value, and the names a list
// of texts holds.
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "qv/core/civil_days.h"
#include "qv/driver-duckdb/duckdb.h"
#include "qv/driver/decimal_digits.h"
#include "qv/driver/hex_text.h"
#include "type_ids.h"

namespace qv::driver::duckdb {

namespace {

struct UnitFacts {
  std::int64_t per_second;
  int digits;
  const char* suffix;
};
UnitFacts facts(TimeUnit u) {
  switch (u) {
    case TimeUnit::Second: return {1, 0, "s"};
    case TimeUnit::Milli: return {1000, 3, "ms"};
    case TimeUnit::Micro: return {1000000, 6, "us"};
    case TimeUnit::Nano: return {1000000000, 9, "ns"};
  }
  return {1, 0, "s"};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Digits written in place, without a text of their own.
void pad(std::string& out, std::int64_t v, int width) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  auto n = static_cast<int>(r.ptr - b);
  if (n < width) out.append(static_cast<std::size_t>(width - n), '0');
  out.append(b, static_cast<std::size_t>(n));
}

// Every cell of a date or time column passes below: the fields of the
// common range are laid out two digits at a time from a table and appended
// at once.
char* two_digits(char* p, std::int64_t v) {
  std::memcpy(p, kDigitPairs + 2 * v, 2);
  return p + 2;
}

void append_fraction(std::string& out, std::int64_t count, int digits) {
  if (count == 0 || digits == 0) return;
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, count);
  auto n = static_cast<int>(r.ptr - b);
  const char* end = r.ptr;
  while (end > b && end[-1] == '0') --end;
  out += '.';
  if (n < digits) out.append(static_cast<std::size_t>(digits - n), '0');
  out.append(b, static_cast<std::size_t>(end - b));
}

void append_time_of_day(std::string& out, std::int64_t seconds, std::int64_t sub, int digits) {
  std::int64_t h = seconds / 3600;
  std::int64_t m = seconds / 60 - h * 60;
  std::int64_t s = seconds % 60;
  if (h >= 0 && h < 100 && m >= 0 && s >= 0) {
    char b[8];
    char* p = two_digits(b, h);
    *p++ = ':';
    p = two_digits(p, m);
    *p++ = ':';
    two_digits(p, s);
    out.append(b, sizeof b);
  } else {
    pad(out, h, 2);
    out += ':';
    pad(out, m, 2);
    out += ':';
    pad(out, s, 2);
  }
  append_fraction(out, sub, digits);
}

std::string time_of_day(std::int64_t seconds, std::int64_t sub, int digits) {
  std::string out;
  append_time_of_day(out, seconds, sub, digits);
  return out;
}

// The civil date of a day count into `out`. Every count DuckDB holds has
// its date, written as DuckDB writes it (years past 9999 in full, years
// before 1 with "(BC)"): a far year such as 294247 is a date like any other,
// never a bare count a reader would take for something else.
bool civil_date(std::string& out, std::int64_t days) {
  const CivilDate date = civil_from_days(days);
  const std::int64_t y = date.year;
  const unsigned m = date.month, d = date.day;
  bool bc = y <= 0;
  if (!bc && y <= 9999) {
    char b[10];
    char* p = two_digits(two_digits(b, y / 100), y % 100);
    *p++ = '-';
    p = two_digits(p, m);
    *p++ = '-';
    two_digits(p, d);
    out.append(b, sizeof b);
    return true;
  }
  pad(out, bc ? 1 - y : y, 4);
  out += '-';
  pad(out, m, 2);
  out += '-';
  pad(out, d, 2);
  if (bc) out += " (BC)";
  return true;
}

// The date last written on this thread: the rows of a result mostly share
// their days, and the calendar arithmetic costs more than the copy.
struct DateMemo {
  std::int64_t days = INT64_MIN;
  std::string text;
  bool ok = false;
};

const DateMemo& date_memo(std::int64_t days) {
  thread_local DateMemo memo;
  if (memo.days != days) {
    memo.text.clear();
    memo.ok = civil_date(memo.text, days);
    memo.days = days;
  }
  return memo;
}

bool append_date(std::string& out, std::int64_t days) {
  const DateMemo& memo = date_memo(days);
  if (memo.ok) out.append(memo.text);
  return memo.ok;
}

// The timestamp text into `out`; false (with `out` as it was) outside the calendar range.
bool append_timestamp(std::string& out, TimeUnit unit, std::int64_t count) {
  if (count == INT64_MAX) return out += "infinity", true;
  if (count == -INT64_MAX) return out += "-infinity", true;
  UnitFacts f = facts(unit);
  std::int64_t secs = floor_div(count, f.per_second);
  std::int64_t rem = count - secs * f.per_second;
  std::int64_t days = floor_div(secs, 86400);
  std::int64_t sod = secs - days * 86400;
  const DateMemo& memo = date_memo(days);
  if (!memo.ok) return false;
  if (memo.text.size() == 10) {
    // A date of a four-digit year, the common case: the date and the time
    // of day laid out in one buffer and appended once, not in three appends.
    char b[19];
    std::memcpy(b, memo.text.data(), 10);
    b[10] = ' ';
    const std::int64_t h = sod / 3600;
    const std::int64_t m = sod / 60 - h * 60;
    char* p = two_digits(b + 11, h);
    *p++ = ':';
    p = two_digits(p, m);
    *p++ = ':';
    two_digits(p, sod % 60);
    out.append(b, sizeof b);
    append_fraction(out, rem, f.digits);
    return true;
  }
  out.append(memo.text);
  out += ' ';
  append_time_of_day(out, sod, rem, f.digits);
  return true;
}

// Writes shortest round-trip digits in plain decimal form.
std::string plain_from_scientific(std::string_view sci) {
  // sci is like "-1.2345e+300" or "5e-07" or "0e+00".
  std::string out;
  std::size_t i = 0;
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    i = 1;
  }
  std::size_t e = sci.find('e', i);
  std::string digits;
  for (std::size_t k = i; k < e; ++k)
    if (sci[k] != '.') digits += sci[k];
  int exp = 0;
  std::string_view es = sci.substr(e + 1);
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  // value = 0.d1d2d3... * 10^(exp + 1)
  int point = exp + 1;  // digits before the decimal point
  int n = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

template <class F>
std::string floating_text(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  std::array<char, 64> buf{};
  // The shortest form is already plain for most values; only one in
  // exponent form is written out again.
  auto plain = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  std::string_view shortest(buf.data(), static_cast<std::size_t>(plain.ptr - buf.data()));
  if (shortest.find('e') == std::string_view::npos) return std::string(shortest);
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  return plain_from_scientific(std::string_view(buf.data(), static_cast<std::size_t>(r.ptr - buf.data())));
}

}  // namespace

std::string unsigned_text(unsigned __int128 v) {
  if (v <= UINT64_MAX) {
    // Most values fit 64 bits, whose digits need no 128-bit division.
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, static_cast<std::uint64_t>(v));
    return std::string(b, r.ptr);
  }
  char buf[48];
  int n = 0;
  while (v > 0) {
    buf[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(n));
  while (n > 0) out += buf[--n];
  return out;
}

std::string integer_text(__int128 v) {
  if (v < 0) return "-" + unsigned_text(static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v));
  return unsigned_text(static_cast<unsigned __int128>(v));
}

std::string decimal_text(__int128 unscaled, std::uint8_t scale) {
  bool neg = unscaled < 0;
  std::string digits = unsigned_text(neg ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(unscaled)
                                         : static_cast<unsigned __int128>(unscaled));
  std::string out = neg ? "-" : "";
  if (scale == 0) return out + digits;
  if (digits.size() <= scale) {
    out += "0.";
    out.append(scale - digits.size(), '0');
    out += digits;
    return out;
  }
  out += digits.substr(0, digits.size() - scale);
  out += '.';
  out += digits.substr(digits.size() - scale);
  return out;
}

namespace {

// A double that is a multiple of 1/16 and whose exact decimal has at most 15
// significant digits, written from its integer digits. Such an exact text is
// the only text of that few digits within half a unit of the value's last
// place (any other differs by at least a unit of its last digit, more than
// 2^-53 of the value), so it is the shortest round-trip text the general road
// finds, written the same way. These values (whole numbers, halves, quarters:
// amounts, counts, measures) are those whose search for the shortest digits
// takes the slow road, a digit at a time. False for any other value.
bool append_exact_double(std::string& out, double v) {
  const double a = std::fabs(v);
  if (!(a < 1e15)) return false;
  const double sixteenths = a * 16;  // exact: a power of two
  const auto n = static_cast<std::uint64_t>(sixteenths);
  if (static_cast<double>(n) != sixteenths) return false;
  const std::uint64_t whole = n >> 4;
  const unsigned part = static_cast<unsigned>(n & 15);
  // Up to four digits of fraction beside at most eleven whole ones.
  if (part != 0 && whole >= 100'000'000'000ull) return false;
  char b[40];
  char* p = b + 20;
  char* const first = digits_before(p, whole) - (std::signbit(v) ? 1 : 0);
  if (std::signbit(v)) *first = '-';
  if (part != 0) {
    // part/16 is part * 625 / 10^4: four digits, their trailing zeros dropped.
    unsigned f = part * 625;
    int digits = 4;
    while (f % 10 == 0) {
      f /= 10;
      --digits;
    }
    *p++ = '.';
    for (int k = digits; k-- > 0;) {
      p[k] = static_cast<char>('0' + f % 10);
      f /= 10;
    }
    p += digits;
  }
  out.append(first, static_cast<std::size_t>(p - first));
  return true;
}

}  // namespace

void append_integer_text(std::string& out, std::int64_t v) {
  char b[24];
  char* const end = b + sizeof b;
  const std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  char* p = digits_before(end, mag);
  if (v < 0) *--p = '-';
  out.append(p, static_cast<std::size_t>(end - p));
}

void append_unsigned_text(std::string& out, std::uint64_t v) {
  char b[24];
  char* const end = b + sizeof b;
  char* p = digits_before(end, v);
  out.append(p, static_cast<std::size_t>(end - p));
}

std::string double_text(double v) {
  std::string out;
  append_double_text(out, v);
  return out;
}

void append_double_text(std::string& out, double v) {
  if (v != 0 && append_exact_double(out, v)) return;
  out += floating_text(v);
}

std::string float_text(float v) { return floating_text(v); }

std::string blob_text(std::string_view bytes) { return hex_text(bytes, HexCase::Lower, "\\x"); }

std::optional<std::string> bit_text(std::string_view bytes) {
  // DuckDB keeps a bit string as a byte counting the padding bits, then the
  // bits from the first, the padding (set to 1) in front of them.
  if (bytes.size() < 2) return std::nullopt;
  const auto padding = static_cast<unsigned char>(bytes[0]);
  if (padding > 7) return std::nullopt;
  std::string out;
  out.reserve((bytes.size() - 1) * 8 - padding);
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    for (int bit = 7; bit >= 0; --bit) {
      if (i == 1 && 7 - bit < padding) continue;
      out += (b >> bit) & 1 ? '1' : '0';
    }
  }
  return out;
}

std::optional<std::string> render_date(std::int64_t days) {
  std::string out;
  if (!append_date(out, days)) return std::nullopt;
  return out;
}

std::string render_fraction(std::int64_t count, int digits) {
  std::string out;
  append_fraction(out, count, digits);
  return out;
}

std::optional<std::string> render_timestamp(TimeUnit unit, std::int64_t count) {
  std::string out;
  if (!append_timestamp(out, unit, count)) return std::nullopt;
  return out;
}

std::optional<std::string> render_time(TimeUnit unit, std::int64_t count) {
  UnitFacts f = facts(unit);
  if (count < 0 || count > 86400 * f.per_second) return std::nullopt;
  return time_of_day(count / f.per_second, count % f.per_second, f.digits);
}

std::string render_raw_instant(TimeUnit unit, std::int64_t count) { return std::to_string(count) + facts(unit).suffix; }

std::string render_interval(std::int32_t months, std::int32_t days, std::int64_t nanos) {
  std::vector<std::string> parts;
  auto part = [&](std::int64_t v, const char* word) {
    if (v == 0) return;
    parts.push_back(std::to_string(v) + " " + word + (v == 1 || v == -1 ? "" : "s"));
  };
  part(months / 12, "year");
  part(months % 12, "month");
  part(days, "day");
  if (nanos != 0) {
    std::string t = nanos < 0 ? "-" : "";
    unsigned __int128 a = nanos < 0 ? static_cast<unsigned __int128>(-(static_cast<__int128>(nanos)))
                                    : static_cast<unsigned __int128>(nanos);
    auto h = static_cast<std::int64_t>(a / 3600000000000ULL);
    auto m = static_cast<std::int64_t>((a / 60000000000ULL) % 60);
    auto s = static_cast<std::int64_t>((a / 1000000000ULL) % 60);
    pad(t, h, 2);
    t += ':';
    pad(t, m, 2);
    t += ':';
    pad(t, s, 2);
    t += render_fraction(static_cast<std::int64_t>(a % 1000000000ULL), 9);
    parts.push_back(std::move(t));
  }
  if (parts.empty()) return "00:00:00";
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ' ';
    out += parts[i];
  }
  return out;
}

std::string date_cell(std::int32_t days) {
  if (days == 2147483647) return "infinity";
  if (days == -2147483647) return "-infinity";
  if (auto d = render_date(days)) return *d;
  return std::to_string(days);
}

void append_timestamp_cell(std::string& out, TimeUnit unit, std::int64_t count, bool zoned) {
  if (append_timestamp(out, unit, count)) {
    // A zoned value is an instant, counted from the epoch in UTC: written
    // in UTC with its offset said, so that a reader takes the same instant.
    if (zoned && count != INT64_MAX && count != -INT64_MAX) out += "+00";
    return;
  }
  out += render_raw_instant(unit, count);
}

std::string timestamp_cell(TimeUnit unit, std::int64_t count, bool zoned) {
  std::string out;
  append_timestamp_cell(out, unit, count, zoned);
  return out;
}

std::string time_cell(TimeUnit unit, std::int64_t count, bool zoned) {
  if (!zoned)
    if (auto t = render_time(unit, count)) return *t;
  return render_raw_instant(unit, count);
}

std::string time_tz_cell(std::int64_t micros, std::int32_t offset_seconds) {
  std::string out = time_of_day(micros / 1000000, micros % 1000000, 6);
  const std::int32_t a = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  out += offset_seconds < 0 ? '-' : '+';
  pad(out, a / 3600, 2);
  if (a % 3600 != 0) {
    out += ':';
    pad(out, a / 60 % 60, 2);
    if (a % 60 != 0) {
      out += ':';
      pad(out, a % 60, 2);
    }
  }
  return out;
}

namespace {
void nested_text(const CellValue& v, bool zoned, std::string& out) {
  if (auto t = render_cell(v, zoned)) out += *t;
  else out += "NULL";
}
}  // namespace

std::optional<std::string> render_cell(const CellValue& cell, bool zoned) {
  using C = CellValue;
  return std::visit(
      [&](const auto& x) -> std::optional<std::string> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, C::Null>) return std::nullopt;
        else if constexpr (std::is_same_v<T, C::Boolean>) return std::string(x.value ? "true" : "false");
        else if constexpr (std::is_same_v<T, C::Integer>)
          return x.is_unsigned ? unsigned_text(static_cast<unsigned __int128>(x.value)) : integer_text(x.value);
        else if constexpr (std::is_same_v<T, C::Decimal>) return decimal_text(x.unscaled, x.scale);
        else if constexpr (std::is_same_v<T, C::Floating>)
          return x.single ? float_text(static_cast<float>(x.value)) : double_text(x.value);
        else if constexpr (std::is_same_v<T, C::Timestamp>) return timestamp_cell(x.unit, x.count, zoned);
        else if constexpr (std::is_same_v<T, C::Date>) return date_cell(x.days);
        else if constexpr (std::is_same_v<T, C::Time>)
          return x.offset ? time_tz_cell(x.count, *x.offset) : time_cell(x.unit, x.count, zoned);
        else if constexpr (std::is_same_v<T, C::Interval>) return render_interval(x.months, x.days, x.nanos);
        else if constexpr (std::is_same_v<T, C::Text> || std::is_same_v<T, C::Enum>) return x.value;
        else if constexpr (std::is_same_v<T, C::Blob>) return blob_text(x.bytes);
        else if constexpr (std::is_same_v<T, C::List>) {
          std::string out = "[";
          for (std::size_t i = 0; i < x.items.size(); ++i) {
            if (i) out += ", ";
            nested_text(x.items[i], zoned, out);
          }
          return out + "]";
        } else if constexpr (std::is_same_v<T, C::Struct>) {
          std::string out = "{";
          for (std::size_t i = 0; i < x.names.size() && i < x.values.size(); ++i) {
            if (i) out += ", ";
            out += x.names[i];
            out += ": ";
            nested_text(x.values[i], zoned, out);
          }
          return out + "}";
        } else if constexpr (std::is_same_v<T, C::Map>) {
          std::string out = "{";
          for (std::size_t i = 0; i < x.keys.size() && i < x.values.size(); ++i) {
            if (i) out += ", ";
            nested_text(x.keys[i], zoned, out);
            out += '=';
            nested_text(x.values[i], zoned, out);
          }
          return out + "}";
        } else {
          std::string out;
          if (x.member) nested_text(*x.member, zoned, out);
          else out = "NULL";
          return out;
        }
      },
      cell.value);
}

std::vector<std::string> names_of(const CellValue& v) {
  std::vector<std::string> out;
  if (const auto* l = std::get_if<CellValue::List>(&v.value)) {
    for (const auto& item : l->items)
      if (const auto* t = std::get_if<CellValue::Text>(&item.value)) out.push_back(t->value);
  } else if (const auto* t = std::get_if<CellValue::Text>(&v.value)) {
    out.push_back(t->value);
  }
  return out;
}

}  // namespace qv::driver::duckdb
