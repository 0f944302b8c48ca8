// The grid's text of each SQL Server value, and the type name and class of
// each result column. Numbers keep every digit, dates and times read as the
// server stores them, and fractions carry as many digits as the column's scale.
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <limits>
#include <type_traits>

#include "qv/core/civil_days.h"
#include "connection.h"
#include "qv/driver-mssql/mssql.h"
#include "qv/driver/chunks.h"
#include "qv/driver/decimal_digits.h"
#include "qv/driver/hex_text.h"
#include "qv/tds/text.h"

namespace qv::driver::mssql {

namespace {

constexpr std::int64_t kDaysTo1900 = 693595;  // 0001-01-01 to 1900-01-01
constexpr std::uint64_t kNanosPerDay = 86'400'000'000'000ull;

// Two decimal digits from a table; every temporal cell of every row passes
// through here.
char* two_digits(char* p, unsigned v) {
  std::memcpy(p, kDigitPairs + 2 * (v % 100), 2);
  return p + 2;
}

// Appends [from, to): through the counted append, which copies at once
// (the form taking two pointers goes through the general replace).
template <class Out>
[[gnu::always_inline]] inline void append_span(Out& out, const char* from, const char* to) {
  out.append(from, static_cast<std::size_t>(to - from));
}

// n bytes (at most 64) copied as blocks of fixed sizes that overlap, which
// the compiler writes as plain moves: a library copy per cell cost more
// than the cell's digits.
[[gnu::always_inline]] inline void copy_short(char* to, const char* from, std::size_t n) {
  if (n >= 16) {
    for (std::size_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n != 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// A cell's text laid out on the stack, then put in the cell's storage at
// once; the forms' writers append to it as to a string. Every text laid
// out here is at most 48 bytes (a date of a year of 19 digits and a time
// with its fraction; a numeric of 64 bits), written in pieces of at most 48.
struct LaidOut {
  char text[112];
  std::size_t size = 0;
  void append(const char* from, std::size_t n) {
    copy_short(text + size, from, n);
    size += n;
  }
  void push_back(char c) { text[size++] = c; }
};

// Every text below is appended to the caller's string rather than made on
// its own: a row's cells are written into one scratch text in turn, so a
// result's cells cost no allocation each. Dates and times are laid out in
// a buffer first and appended at once.

// At most a sign, 19 digits of year and "-mm-dd".
char* lay_out_date(char* p, std::int64_t days_since_0001) {
  // Days since 0001-01-01, which is day -719162 from 1970-01-01.
  const CivilDate c = civil_from_days(days_since_0001 - 719162);
  std::int64_t y = c.year;
  if (y < 0) {
    *p++ = '-';
    y = -y;
  }
  char year[24];
  auto r = std::to_chars(year, year + sizeof year, static_cast<std::uint64_t>(y));
  const std::size_t n = static_cast<std::size_t>(r.ptr - year);
  for (std::size_t i = n; i < 4; ++i) *p++ = '0';
  for (std::size_t i = 0; i < n; ++i) *p++ = year[i];
  *p++ = '-';
  p = two_digits(p, c.month);
  *p++ = '-';
  return two_digits(p, c.day);
}

// The date last laid out on this thread: the rows of a result mostly share
// their days, and the calendar arithmetic costs more than the copy.
struct DateMemo {
  std::int64_t days = std::numeric_limits<std::int64_t>::min();
  std::size_t size = 0;
  char text[32];
};

char* put_date(char* p, std::int64_t days_since_0001) {
  thread_local DateMemo memo;
  if (memo.days != days_since_0001) {
    memo.size = static_cast<std::size_t>(lay_out_date(memo.text, days_since_0001) - memo.text);
    memo.days = days_since_0001;
  }
  // A date of a four-digit year is ten characters: copied as sixteen, at
  // once (every caller's buffer has room for them).
  if (memo.size <= 16) std::memcpy(p, memo.text, 16);
  else std::memcpy(p, memo.text, memo.size);
  return p + memo.size;
}

// "hh:mm:ss" of a time within a day.
char* put_clock(char* p, std::uint64_t nanos) {
  std::uint64_t secs = nanos / 1'000'000'000ull;
  p = two_digits(p, static_cast<unsigned>(secs / 3600));
  *p++ = ':';
  p = two_digits(p, static_cast<unsigned>(secs / 60 % 60));
  *p++ = ':';
  return two_digits(p, static_cast<unsigned>(secs % 60));
}

// At most ten characters.
char* put_fraction(char* p, std::uint64_t nanos, std::uint8_t digits) {
  // Only the part below the second is written; a whole second has none.
  const auto below = static_cast<std::uint32_t>(nanos % 1'000'000'000ull);
  if (below == 0 || digits == 0) return p;
  // All nine digits, two at a time, then as many as the scale keeps.
  char buf[10];
  buf[0] = '.';
  std::uint32_t high = below / 10;
  buf[9] = static_cast<char>('0' + below % 10);
  two_digits(buf + 7, high % 100);
  high /= 100;
  two_digits(buf + 5, high % 100);
  high /= 100;
  two_digits(buf + 3, high % 100);
  two_digits(buf + 1, high / 100);
  const int n = 1 + (digits > 9 ? 9 : digits);
  // All ten copied at once; those past the scale are written over or cut.
  std::memcpy(p, buf, sizeof buf);
  return p + n;
}

template <class Out>
void append_date(Out& out, std::int64_t days_since_0001) {
  char buf[48];  // a date and room for put_date's copy
  append_span(out, buf, put_date(buf, days_since_0001));
}

template <class Out>
void append_clock_fraction(Out& out, std::uint64_t nanos, std::uint8_t digits) {
  char buf[24];  // "hh:mm:ss" and put_fraction's ten
  append_span(out, buf, put_fraction(put_clock(buf, nanos), nanos, digits));
}

void append_fraction(std::string& out, std::uint64_t nanos, std::uint8_t digits) {
  char buf[16];
  append_span(out, buf, put_fraction(buf, nanos, digits));
}

// A date and time at `buf` (room for 80), answering the text's end.
[[gnu::always_inline]] inline char* put_datetime(char* buf, std::int64_t days_since_0001, std::uint64_t nanos,
                                                 std::uint8_t digits) {
  char* p = put_date(buf, days_since_0001);
  *p++ = ' ';
  return put_fraction(put_clock(p, nanos), nanos, digits);
}

template <class Out>
[[gnu::always_inline]] inline void append_datetime(Out& out, std::int64_t days_since_0001, std::uint64_t nanos,
                                                   std::uint8_t digits) {
  char buf[80];
  append_span(out, buf, put_datetime(buf, days_since_0001, nanos, digits));
}

// The nanoseconds since midnight of a time value, none when it is out of range.
std::optional<std::uint64_t> time_nanos(const tds::Time& t) {
  if (t.scale > 9) return std::nullopt;
  static constexpr std::uint64_t kFactor[10] = {1'000'000'000, 100'000'000, 10'000'000, 1'000'000, 100'000,
                                                10'000,        1'000,       100,        10,        1};
  // The largest count each factor takes without overflow, looked up rather
  // than divided for every value.
  static constexpr auto kMost = [] {
    std::array<std::uint64_t, 10> m{};
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = UINT64_MAX / kFactor[i];
    return m;
  }();
  const std::uint64_t factor = kFactor[t.scale];
  if (t.increments > kMost[t.scale]) return std::nullopt;
  std::uint64_t n = t.increments * factor;
  if (n >= kNanosPerDay) return std::nullopt;
  return n;
}

template <class F>
void append_float(std::string& out, F v) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) out += std::to_string(v);
  else append_span(out, buf, r.ptr);
}

// The decimal digits of `v`, counted from its bit width and one compare.
[[gnu::always_inline]] inline std::size_t digit_count(std::uint64_t v) {
  static constexpr auto kPowers = [] {
    std::array<std::uint64_t, 20> p{};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
    return p;
  }();
  if (v < 10) return 1;
  // floor(log10(2^bits)), then one more when v reaches the next power.
  const auto n = static_cast<std::size_t>((std::bit_width(v) * 1233) >> 12);
  return n + (v >= kPowers[n]);
}

// An integer's text ending just before `end` (room for 21 before it),
// answering where it begins.
[[gnu::always_inline]] inline char* integer_before(char* end, std::int64_t wide) {
  const std::uint64_t mag = wide < 0 ? 0 - static_cast<std::uint64_t>(wide) : static_cast<std::uint64_t>(wide);
  char* p = digits_before(end, mag);
  if (wide < 0) *--p = '-';
  return p;
}

template <class Out, class I>
[[gnu::always_inline]] inline void append_integer(Out& out, I v) {
  char buf[24];
  char* const end = buf + sizeof buf;
  append_span(out, integer_before(end, static_cast<std::int64_t>(v)), end);
}

void append_wide_numeric(std::string& out, bool negative, unsigned __int128 mag, std::size_t scale);

// Whether a numeric is laid out by append_numeric's short form.
bool narrow_numeric(const tds::Numeric& n) {
  const unsigned __int128 mag = n.value < 0
                                    ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(n.value)
                                    : static_cast<unsigned __int128>(n.value);
  return mag <= std::numeric_limits<std::uint64_t>::max() && n.scale <= 19;
}

// A numeric of 64 bits and a scale up to 19 (narrow_numeric) ending just
// before `end` (room for 42 before it), answering where it begins: laid
// out backwards, the scale's digits (zeros where the magnitude has none),
// the point, then the whole part, at least one digit.
[[gnu::always_inline]] inline char* narrow_numeric_before(char* end, const tds::Numeric& n) {
  const bool negative = n.value < 0;
  const unsigned __int128 mag = negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(n.value)
                                         : static_cast<unsigned __int128>(n.value);
  const std::size_t scale = n.scale;
  char* p = end;
  auto m = static_cast<std::uint64_t>(mag);
  if (scale != 0) {
    std::size_t left = scale;
    for (; left >= 2; left -= 2) {
      p -= 2;
      std::memcpy(p, kDigitPairs + 2 * (m % 100), 2);
      m /= 100;
    }
    if (left != 0) {
      *--p = static_cast<char>('0' + m % 10);
      m /= 10;
    }
    *--p = '.';
  }
  p = digits_before(p, m);
  if (negative) *--p = '-';
  return p;
}

template <class Out>
[[gnu::always_inline]] inline void append_numeric(Out& out, const tds::Numeric& n) {
  bool negative = n.value < 0;
  unsigned __int128 mag = negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(n.value)
                                   : static_cast<unsigned __int128>(n.value);
  const std::size_t scale = n.scale;
  if (mag <= std::numeric_limits<std::uint64_t>::max() && scale <= 19) {
    char text[48];
    char* const end = text + sizeof text;
    append_span(out, narrow_numeric_before(end, n), end);
    return;
  }
  if constexpr (std::is_same_v<Out, std::string>) append_wide_numeric(out, negative, mag, scale);
}

// A numeric beyond 64 bits or with a scale above 19.
void append_wide_numeric(std::string& out, bool negative, unsigned __int128 mag, std::size_t scale) {
  // The digits, most significant first; 128-bit division only for the
  // magnitudes that need it.
  char buf[48];
  std::size_t len = 0;
  if (mag <= std::numeric_limits<std::uint64_t>::max()) {
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint64_t>(mag));
    len = static_cast<std::size_t>(r.ptr - buf);
  } else {
    char rev[48];
    while (mag) {
      rev[len++] = static_cast<char>('0' + static_cast<int>(mag % 10));
      mag /= 10;
    }
    for (std::size_t i = 0; i < len; ++i) buf[i] = rev[len - 1 - i];
  }
  // Laid out in a buffer and appended at once: a sign, at most 39 digits or
  // the scale's zeros and one more (a scale is at most 255), and the point.
  char text[300];
  char* p = text;
  if (negative) *p++ = '-';
  if (scale == 0) {
    std::memcpy(p, buf, len);
    p += len;
  } else if (len > scale) {
    const std::size_t whole = len - scale;
    std::memcpy(p, buf, whole);
    p += whole;
    *p++ = '.';
    std::memcpy(p, buf + whole, scale);
    p += scale;
  } else {
    // At least one digit before the point: "0.05", not ".05".
    *p++ = '0';
    *p++ = '.';
    std::memset(p, '0', scale - len);
    p += scale - len;
    std::memcpy(p, buf, len);
    p += len;
  }
  append_span(out, text, p);
}

template <class Out>
void append_guid(Out& out, const tds::Guid& g) {
  static const char* hex = "0123456789abcdef";
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[g.bytes[i] >> 4]);
    out.push_back(hex[g.bytes[i] & 15]);
  }
}

void append_offset(std::string& out, std::int16_t minutes) {
  int m = minutes < 0 ? -minutes : minutes;
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", minutes < 0 ? '-' : '+', m / 60, m % 60);
  out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::string fraction_text(std::uint64_t nanos, std::uint8_t digits) {
  std::string out;
  append_fraction(out, nanos, digits);
  return out;
}

std::string datetime_text(std::int64_t days_since_0001, std::uint64_t nanos, std::uint8_t digits) {
  std::string out;
  append_datetime(out, days_since_0001, nanos, digits);
  return out;
}

namespace {

// The texts of the forms a cell viewed in place shares with a typed value:
// both roads go through these, so a cell reads the same either way.
template <class Out>
[[gnu::always_inline]] inline bool append_datetime_value(const tds::DateTime& d, Out& out) {
  std::uint64_t t = d.seconds_fragments;
  std::uint64_t millis_of_day = (10 * t + 1) / 3;
  std::uint64_t nanos = (t / 300) * 1'000'000'000ull + (millis_of_day % 1000) * 1'000'000ull;
  if (nanos >= kNanosPerDay) return false;
  append_datetime(out, kDaysTo1900 + d.days, nanos, 3);
  return true;
}

template <class Out>
[[gnu::always_inline]] inline bool append_small_datetime_value(const tds::SmallDateTime& d, Out& out) {
  if (d.seconds_fragments > 1439) return false;
  append_datetime(out, kDaysTo1900 + d.days, std::uint64_t(d.seconds_fragments) * 60'000'000'000ull, 0);
  return true;
}

template <class Out>
[[gnu::always_inline]] inline bool append_time_value(const tds::Time& t, Out& out) {
  auto n = time_nanos(t);
  if (!n) return false;
  append_clock_fraction(out, *n, t.scale);
  return true;
}

template <class Out>
[[gnu::always_inline]] inline bool append_datetime2_value(const tds::DateTime2& d, Out& out) {
  auto n = time_nanos(d.time);
  if (!n) return false;
  append_datetime(out, d.date.days, *n, d.time.scale);
  return true;
}

}  // namespace

bool append_cell_text(const tds::ColumnValue& v, std::string& out) {
  using K = tds::ValueKind;
  if (v.is_null()) return false;
  switch (v.kind) {
    case K::U8: append_integer(out, v.get<K::U8>()); return true;
    case K::I16: append_integer(out, v.get<K::I16>()); return true;
    case K::I32: append_integer(out, v.get<K::I32>()); return true;
    case K::I64: append_integer(out, v.get<K::I64>()); return true;
    case K::F32: append_float(out, v.get<K::F32>()); return true;
    case K::F64: append_float(out, v.get<K::F64>()); return true;
    case K::Bit: out.push_back(v.get<K::Bit>() ? '1' : '0'); return true;
    case K::String: out += v.get<K::String>(); return true;
    case K::Guid: append_guid(out, v.get<K::Guid>()); return true;
    case K::Binary: {
      const auto& b = v.get<K::Binary>();
      out += hex_text(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), HexCase::Upper);
      return true;
    }
    case K::Numeric: append_numeric(out, v.get<K::Numeric>()); return true;
    case K::Xml: out += v.get<K::Xml>().data; return true;
    case K::DateTime: return append_datetime_value(v.get<K::DateTime>(), out);
    case K::SmallDateTime: return append_small_datetime_value(v.get<K::SmallDateTime>(), out);
    case K::Time: return append_time_value(v.get<K::Time>(), out);
    case K::Date: append_date(out, v.get<K::Date>().days); return true;
    case K::DateTime2: return append_datetime2_value(v.get<K::DateTime2>(), out);
    case K::DateTimeOffset: {
      const auto& d = v.get<K::DateTimeOffset>();
      if (d.offset < -1439 || d.offset > 1439) return false;
      auto n = time_nanos(d.datetime2.time);
      if (!n) return false;
      // The stored instant is UTC; the text is the wall time at the offset.
      __int128 total = static_cast<__int128>(d.datetime2.date.days) * kNanosPerDay + *n +
                       static_cast<__int128>(d.offset) * 60'000'000'000ll;
      __int128 days = total / kNanosPerDay;
      __int128 rest = total % kNanosPerDay;
      if (rest < 0) {
        rest += kNanosPerDay;
        days -= 1;
      }
      append_datetime(out, static_cast<std::int64_t>(days), static_cast<std::uint64_t>(rest), d.datetime2.time.scale);
      out.push_back(' ');
      append_offset(out, d.offset);
      return true;
    }
  }
  return false;
}

namespace {

// Every cell viewed in place passes through here: inlined into the row's
// writer below, each form's text is written without a call per cell.
template <class Out>
[[gnu::always_inline]] inline bool view_text(const tds::CellView& v, Out& out) {
  using F = tds::CellView::Form;
  switch (v.form) {
    case F::Null: return false;
    case F::Integer: append_integer(out, v.integer); return true;
    case F::Bit: out.push_back(v.integer ? '1' : '0'); return true;
    case F::Text:
      if constexpr (std::is_same_v<Out, std::string>) return tds::append_utf16le_as_utf8(v.utf16, v.utf16_size, out);
      else return false;
    case F::Numeric: append_numeric(out, v.numeric); return true;
    case F::Guid: append_guid(out, v.guid); return true;
    case F::Date: append_date(out, v.datetime2.date.days); return true;
    case F::Time: return append_time_value(v.datetime2.time, out);
    case F::DateTime2: return append_datetime2_value(v.datetime2, out);
    case F::DateTime: return append_datetime_value(v.datetime, out);
    case F::SmallDateTime: return append_small_datetime_value(v.small_datetime, out);
  }
  return false;
}

}  // namespace

bool append_view_text(const tds::CellView& v, std::string& out) { return view_text(v, out); }

bool add_view_row(ChunkBuilder& chunk, const std::vector<tds::CellView>& cells) {
  using F = tds::CellView::Form;
  for (const auto& cell : cells) {
    if (cell.form == F::Text) {
      if (!tds::assign_utf16le_as_utf8(cell.utf16, cell.utf16_size, chunk.kept_text_cell())) {
        chunk.abandon_row();
        return false;
      }
      chunk.end_text_cell();
      continue;
    }
    if (cell.form == F::Guid || (cell.form == F::Numeric && !narrow_numeric(cell.numeric))) {
      std::string& text = chunk.text_cell();
      chunk.end_text_cell(view_text(cell, text));
      continue;
    }
    // Laid out on the stack and put over the text the cell's storage held
    // from an earlier chunk: a text of the same length as before (as a
    // column's texts mostly are) is written with no fill, no call. The
    // common forms are laid out where they are copied from, one copy each.
    // Integers and numerics, whose lengths are counted first, are written
    // straight into the cell, with no copy between.
    if (cell.form == F::Integer || cell.form == F::Numeric) {
      std::size_t size = 0;
      if (cell.form == F::Integer) {
        const std::int64_t v = cell.integer;
        size = digit_count(v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v)) + (v < 0);
      } else {
        const __int128 v = cell.numeric.value;
        const auto mag = static_cast<std::uint64_t>(v < 0 ? -v : v);
        const std::size_t digits = digit_count(mag);
        const std::size_t scale = cell.numeric.scale;
        size = (scale == 0 ? digits : digits > scale ? digits + 1 : scale + 2) + (v < 0);
      }
      std::string& text = chunk.kept_text_cell();
      if (text.size() != size) text.resize(size);
      if (cell.form == F::Integer) integer_before(text.data() + size, cell.integer);
      else narrow_numeric_before(text.data() + size, cell.numeric);
      chunk.end_text_cell();
      continue;
    }
    char buf[112];
    const char* from = buf;
    const char* to = nullptr;
    LaidOut laid;
    switch (cell.form) {
      case F::DateTime2:
        if (auto n = time_nanos(cell.datetime2.time))
          to = put_datetime(buf, cell.datetime2.date.days, *n, cell.datetime2.time.scale);
        break;
      default:
        if (view_text(cell, laid)) from = laid.text, to = laid.text + laid.size;
        break;
    }
    if (!to) {
      chunk.text_cell();
      chunk.end_text_cell(false);
      continue;
    }
    const auto size = static_cast<std::size_t>(to - from);
    std::string& text = chunk.kept_text_cell();
    if (text.size() != size) text.resize(size);
    copy_short(text.data(), from, size);
    chunk.end_text_cell();
  }
  chunk.end_row();
  return true;
}

std::optional<std::string> cell_text(const tds::ColumnValue& v) {
  std::string out;
  if (!append_cell_text(v, out)) return std::nullopt;
  return out;
}

std::string_view column_type_name(tds::ResultColumnType t) {
  using T = tds::ResultColumnType;
  switch (t) {
    case T::Null: return "null";
    case T::Bit: return "bit";
    case T::Int1: return "tinyint";
    case T::Int2: return "smallint";
    case T::Int4: return "int";
    case T::Int8: return "bigint";
    case T::Datetime4: return "smalldatetime";
    case T::Float4: return "real";
    case T::Float8: return "float";
    case T::Money: return "money";
    case T::Datetime: return "datetime";
    case T::Money4: return "smallmoney";
    case T::Guid: return "uniqueidentifier";
    case T::Intn: return "int";
    case T::Bitn: return "bit";
    case T::Decimaln: return "decimal";
    case T::Numericn: return "numeric";
    case T::Floatn: return "float";
    case T::Datetimen: return "datetime";
    case T::Daten: return "date";
    case T::Timen: return "time";
    case T::Datetime2: return "datetime2";
    case T::DatetimeOffsetn: return "datetimeoffset";
    case T::BigVarBin: return "varbinary";
    case T::BigVarChar: return "varchar";
    case T::BigBinary: return "binary";
    case T::BigChar: return "char";
    case T::NVarchar: return "nvarchar";
    case T::NChar: return "nchar";
    case T::Xml: return "xml";
    case T::Udt: return "udt";
    case T::Text: return "text";
    case T::Image: return "image";
    case T::NText: return "ntext";
    case T::SSVariant: return "sql_variant";
  }
  return "null";
}

ValueClass column_class(tds::ResultColumnType t) {
  using T = tds::ResultColumnType;
  switch (t) {
    case T::Bit:
    case T::Bitn: return ValueClass::Boolean;
    case T::Int1:
    case T::Int2:
    case T::Int4:
    case T::Int8:
    case T::Float4:
    case T::Float8:
    case T::Money:
    case T::Money4:
    case T::Intn:
    case T::Decimaln:
    case T::Numericn:
    case T::Floatn: return ValueClass::Number;
    case T::Datetime4:
    case T::Datetime:
    case T::Datetimen:
    case T::Daten:
    case T::Timen:
    case T::Datetime2:
    case T::DatetimeOffsetn: return ValueClass::Temporal;
    case T::BigVarBin:
    case T::BigBinary:
    case T::Image: return ValueClass::Binary;
    case T::Guid:
    case T::BigVarChar:
    case T::BigChar:
    case T::NVarchar:
    case T::NChar:
    case T::Text:
    case T::NText: return ValueClass::Text;
    case T::Null:
    case T::Xml:
    case T::Udt:
    case T::SSVariant: return ValueClass::Other;
  }
  return ValueClass::Other;
}

std::vector<ColumnMeta> column_metas(const tds::Columns& columns) {
  std::vector<ColumnMeta> out;
  if (!columns) return out;
  out.reserve(columns->size());
  for (const auto& c : *columns) {
    ColumnMeta m;
    m.name = c.name;
    m.type_name = std::string(column_type_name(c.column_type));
    m.type_oid = 0;
    m.class_ = column_class(c.column_type);
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace qv::driver::mssql
