// The grid's text of each SQL Server value, and the type name and class of
// each result column. Numbers keep every digit, dates and times read as the
// server stores them, and fractions carry as many digits as the column's scale.
#include <charconv>
#include <cstdio>

#include "qv/driver-mssql/mssql.h"
#include "qv/driver/hex_text.h"

namespace qv::driver::mssql {

namespace {

constexpr std::int64_t kDaysTo1900 = 693595;  // 0001-01-01 to 1900-01-01
constexpr std::uint64_t kNanosPerDay = 86'400'000'000'000ull;

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 0001-01-01 in the proleptic Gregorian calendar.
Civil civil_from_days(std::int64_t days_since_0001) {
  // Shifted to days since 1970-01-01 for the usual era arithmetic.
  std::int64_t z = days_since_0001 - 719162 + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return Civil{y + (m <= 2), m, d};
}

// Two decimal digits; written by hand since every temporal cell of every
// row passes through here.
void two_digits(std::string& out, unsigned v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

std::string date_text(std::int64_t days_since_0001) {
  Civil c = civil_from_days(days_since_0001);
  std::string out;
  out.reserve(40);
  std::int64_t y = c.year;
  if (y < 0) {
    out.push_back('-');
    y = -y;
  }
  std::string year = std::to_string(y);
  if (year.size() < 4) out.append(4 - year.size(), '0');
  out += year;
  out.push_back('-');
  two_digits(out, c.month);
  out.push_back('-');
  two_digits(out, c.day);
  return out;
}

std::string clock_text(std::uint64_t nanos) {
  std::uint64_t secs = nanos / 1'000'000'000ull;
  std::string out;
  out.reserve(18);
  two_digits(out, static_cast<unsigned>(secs / 3600));
  out.push_back(':');
  two_digits(out, static_cast<unsigned>(secs / 60 % 60));
  out.push_back(':');
  two_digits(out, static_cast<unsigned>(secs % 60));
  return out;
}

// The nanoseconds since midnight of a time value, none when it is out of range.
std::optional<std::uint64_t> time_nanos(const tds::Time& t) {
  if (t.scale > 9) return std::nullopt;
  std::uint64_t factor = 1;
  for (int i = t.scale; i < 9; ++i) factor *= 10;
  if (t.increments > UINT64_MAX / factor) return std::nullopt;
  std::uint64_t n = t.increments * factor;
  if (n >= kNanosPerDay) return std::nullopt;
  return n;
}

template <class F>
std::string float_text(F v) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return std::to_string(v);
  return std::string(buf, r.ptr);
}

std::string u128_text(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v) {
    s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return std::string(s.rbegin(), s.rend());
}

std::string numeric_cell(const tds::Numeric& n) {
  bool negative = n.value < 0;
  unsigned __int128 mag = negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(n.value)
                                   : static_cast<unsigned __int128>(n.value);
  std::string digits = u128_text(mag);
  if (digits.size() < static_cast<std::size_t>(n.scale) + 1) digits.insert(0, n.scale + 1 - digits.size(), '0');
  std::string out = negative ? "-" : "";
  if (n.scale == 0) return out + digits;
  std::size_t cut = digits.size() - n.scale;
  return out + digits.substr(0, cut) + "." + digits.substr(cut);
}

std::string guid_text(const tds::Guid& g) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(hex[g.bytes[i] >> 4]);
    s.push_back(hex[g.bytes[i] & 15]);
  }
  return s;
}

std::string binary_text(const tds::Bytes& b) {
  return hex_text(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), HexCase::Upper);
}

std::string offset_text(std::int16_t minutes) {
  int m = minutes < 0 ? -minutes : minutes;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", minutes < 0 ? '-' : '+', m / 60, m % 60);
  return buf;
}

}  // namespace

std::string fraction_text(std::uint64_t nanos, std::uint8_t digits) {
  // Only the part below the second is written; a whole second has none.
  std::uint64_t below = nanos % 1'000'000'000ull;
  if (below == 0 || digits == 0) return {};
  char buf[10];
  buf[0] = '.';
  for (int i = 9; i >= 1; --i) {
    buf[i] = static_cast<char>('0' + below % 10);
    below /= 10;
  }
  return std::string(buf, 1 + (digits > 9 ? 9 : digits));
}

std::string datetime_text(std::int64_t days_since_0001, std::uint64_t nanos, std::uint8_t digits) {
  std::string out = date_text(days_since_0001);
  out.push_back(' ');
  out += clock_text(nanos);
  out += fraction_text(nanos, digits);
  return out;
}

std::optional<std::string> cell_text(const tds::ColumnValue& v) {
  using K = tds::ValueKind;
  if (v.is_null()) return std::nullopt;
  switch (v.kind) {
    case K::U8: return std::to_string(v.get<K::U8>());
    case K::I16: return std::to_string(v.get<K::I16>());
    case K::I32: return std::to_string(v.get<K::I32>());
    case K::I64: return std::to_string(v.get<K::I64>());
    case K::F32: return float_text(v.get<K::F32>());
    case K::F64: return float_text(v.get<K::F64>());
    case K::Bit: return std::string(v.get<K::Bit>() ? "1" : "0");
    case K::String: return v.get<K::String>();
    case K::Guid: return guid_text(v.get<K::Guid>());
    case K::Binary: return binary_text(v.get<K::Binary>());
    case K::Numeric: return numeric_cell(v.get<K::Numeric>());
    case K::Xml: return v.get<K::Xml>().data;
    case K::DateTime: {
      const auto& d = v.get<K::DateTime>();
      std::uint64_t t = d.seconds_fragments;
      std::uint64_t millis_of_day = (10 * t + 1) / 3;
      std::uint64_t nanos = (t / 300) * 1'000'000'000ull + (millis_of_day % 1000) * 1'000'000ull;
      if (nanos >= kNanosPerDay) return std::nullopt;
      return datetime_text(kDaysTo1900 + d.days, nanos, 3);
    }
    case K::SmallDateTime: {
      const auto& d = v.get<K::SmallDateTime>();
      if (d.seconds_fragments > 1439) return std::nullopt;
      return datetime_text(kDaysTo1900 + d.days, std::uint64_t(d.seconds_fragments) * 60'000'000'000ull, 0);
    }
    case K::Time: {
      const auto& t = v.get<K::Time>();
      auto n = time_nanos(t);
      if (!n) return std::nullopt;
      return clock_text(*n) + fraction_text(*n, t.scale);
    }
    case K::Date: return date_text(v.get<K::Date>().days);
    case K::DateTime2: {
      const auto& d = v.get<K::DateTime2>();
      auto n = time_nanos(d.time);
      if (!n) return std::nullopt;
      return datetime_text(d.date.days, *n, d.time.scale);
    }
    case K::DateTimeOffset: {
      const auto& d = v.get<K::DateTimeOffset>();
      if (d.offset < -1439 || d.offset > 1439) return std::nullopt;
      auto n = time_nanos(d.datetime2.time);
      if (!n) return std::nullopt;
      // The stored instant is UTC; the text is the wall time at the offset.
      __int128 total = static_cast<__int128>(d.datetime2.date.days) * kNanosPerDay + *n +
                       static_cast<__int128>(d.offset) * 60'000'000'000ll;
      __int128 days = total / kNanosPerDay;
      __int128 rest = total % kNanosPerDay;
      if (rest < 0) {
        rest += kNanosPerDay;
        days -= 1;
      }
      return datetime_text(static_cast<std::int64_t>(days), static_cast<std::uint64_t>(rest), d.datetime2.time.scale) +
             " " + offset_text(d.offset);
    }
  }
  return std::nullopt;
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
