// Every value of a result as its cell, and the column descriptions of a
// result set. A value never fails its row: what cannot be read becomes a
// text that says so.
#include <charconv>
#include <cmath>

#include "connection.h"
#include "messages.h"
#include "qv/core/civil_days.h"
#include "qv/driver/hex_text.h"

namespace qv::driver::hana {

using wire::TypeCode;

std::string_view type_name(TypeCode code) {
  switch (code) {
    case TypeCode::TinyInt: return "TINYINT";
    case TypeCode::SmallInt: return "SMALLINT";
    case TypeCode::Int: return "INT";
    case TypeCode::BigInt: return "BIGINT";
    case TypeCode::Decimal: return "DECIMAL";
    case TypeCode::Real: return "REAL";
    case TypeCode::Double: return "DOUBLE";
    case TypeCode::Char: return "CHAR";
    case TypeCode::VarChar: return "VARCHAR";
    case TypeCode::NChar: return "NCHAR";
    case TypeCode::NVarChar: return "NVARCHAR";
    case TypeCode::Binary: return "BINARY";
    case TypeCode::VarBinary: return "VARBINARY";
    case TypeCode::Clob: return "CLOB";
    case TypeCode::NClob: return "NCLOB";
    case TypeCode::Blob: return "BLOB";
    case TypeCode::Boolean: return "BOOLEAN";
    case TypeCode::String: return "STRING";
    case TypeCode::NString: return "NSTRING";
    case TypeCode::BLocator: return "BLOCATOR";
    case TypeCode::BString: return "BSTRING";
    case TypeCode::Text: return "TEXT";
    case TypeCode::ShortText: return "SHORTTEXT";
    case TypeCode::BinText: return "BINTEXT";
    case TypeCode::AlphaNum: return "ALPHANUM";
    case TypeCode::LongDate: return "LONGDATE";
    case TypeCode::SecondDate: return "SECONDDATE";
    case TypeCode::DayDate: return "DAYDATE";
    case TypeCode::SecondTime: return "SECONDTIME";
    case TypeCode::Geometry: return "GEOMETRY";
    case TypeCode::Point: return "POINT";
    case TypeCode::Fixed16: return "FIXED16";
    case TypeCode::Fixed8: return "FIXED8";
    case TypeCode::Fixed12: return "FIXED12";
    default: return "NULL";
  }
}

ValueClass value_class(TypeCode code) {
  switch (code) {
    case TypeCode::TinyInt:
    case TypeCode::SmallInt:
    case TypeCode::Int:
    case TypeCode::BigInt:
    case TypeCode::Decimal:
    case TypeCode::Real:
    case TypeCode::Double:
    case TypeCode::Fixed8:
    case TypeCode::Fixed12:
    case TypeCode::Fixed16: return ValueClass::Number;
    case TypeCode::Char:
    case TypeCode::VarChar:
    case TypeCode::NChar:
    case TypeCode::NVarChar:
    case TypeCode::Clob:
    case TypeCode::NClob:
    case TypeCode::String:
    case TypeCode::NString:
    case TypeCode::Text:
    case TypeCode::ShortText:
    case TypeCode::AlphaNum: return ValueClass::Text;
    case TypeCode::Boolean: return ValueClass::Boolean;
    case TypeCode::LongDate:
    case TypeCode::SecondDate:
    case TypeCode::DayDate:
    case TypeCode::SecondTime: return ValueClass::Temporal;
    default: return ValueClass::Other;
  }
}

std::vector<ColumnMeta> describe_columns(const std::vector<wire::FieldMeta>& fields) {
  std::vector<ColumnMeta> out;
  out.reserve(fields.size());
  for (const auto& f : fields) {
    ColumnMeta c;
    c.name = f.display_name.value_or("");
    c.type_name = std::string(type_name(f.type));
    c.type_oid = 0;
    c.class_ = value_class(f.type);
    if (f.schema && !f.schema->empty() && f.table && !f.table->empty())
      c.origin = ColumnAddress{ColumnAddress::Named{*f.schema, *f.table, f.column.value_or("")}};
    out.push_back(std::move(c));
  }
  return out;
}

std::string decimal_text(const wire::Decimal& d) {
  std::string digits = d.digits.empty() ? std::string("0") : d.digits;
  std::string out;
  auto n = static_cast<std::int64_t>(digits.size());
  if (d.scale <= 0) {
    out = digits + std::string(static_cast<std::size_t>(-static_cast<std::int64_t>(d.scale)), '0');
  } else if (d.scale < n) {
    out = digits.substr(0, static_cast<std::size_t>(n - d.scale)) + "." +
          digits.substr(static_cast<std::size_t>(n - d.scale));
  } else {
    out = "0." + std::string(static_cast<std::size_t>(d.scale - n), '0') + digits;
  }
  if (d.negative) out.insert(out.begin(), '-');
  return out;
}

namespace {
template <class F>
std::string float_text(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The shortest digits that read back to the same value of this width, in
  // plain notation whatever the magnitude.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}
}  // namespace

std::string double_text(double v) { return float_text(v); }
std::string real_text(float v) { return float_text(v); }

namespace {

struct Date {
  std::int64_t year, month, day;
};

// Day 0 is 0001-01-01 of the Julian calendar; the Gregorian calendar holds
// from 1582-10-15 (Julian day 2299161) on.
Date civil_of(std::int64_t days) {
  const std::int64_t j = 1721424 + days;
  if (j >= 2299161) {
    const CivilDate g = civil_from_days(j - 2440588);  // Julian day 2440588 is 1970-01-01
    return Date{g.year, g.month, g.day};
  }
  const std::int64_t c = j + 32082;
  const std::int64_t d = (4 * c + 3) / 1461;
  const std::int64_t e = c - 1461 * d / 4;
  const std::int64_t m = (5 * e + 2) / 153;
  return Date{d - 4800 + m / 10, m + 3 - 12 * (m / 10), e - (153 * m + 2) / 5 + 1};
}

std::string padded(std::int64_t v, int width) {
  std::string s = std::to_string(v < 0 ? -v : v);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
  return v < 0 ? "-" + s : s;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::string day_date_text(std::int64_t days) {
  auto c = civil_of(days);
  return padded(c.year, 4) + "-" + padded(c.month, 2) + "-" + padded(c.day, 2);
}

std::string second_time_text(std::int64_t s) {
  return padded(s / 3600, 2) + ":" + padded(s / 60 % 60, 2) + ":" + padded(s % 60, 2);
}

std::string second_date_text(std::int64_t seconds) {
  std::int64_t days = floor_div(seconds, 86400);
  return day_date_text(days) + "T" + second_time_text(seconds - days * 86400);
}

std::string long_date_text(std::int64_t ticks) {
  constexpr std::int64_t kPerSecond = 10'000'000;
  std::int64_t seconds = floor_div(ticks, kPerSecond);
  return second_date_text(seconds) + "." + padded(ticks - seconds * kPerSecond, 7);
}

std::optional<std::string> plain_cell(const wire::Value& v) {
  using namespace qv::hana;
  return std::visit(
      [](const auto& x) -> std::optional<std::string> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return std::nullopt;
        else if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int16_t> ||
                           std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>)
          return std::to_string(x);
        else if constexpr (std::is_same_v<T, Decimal>) return decimal_text(x);
        else if constexpr (std::is_same_v<T, float>) return real_text(x);
        else if constexpr (std::is_same_v<T, double>) return double_text(x);
        else if constexpr (std::is_same_v<T, bool>) return std::string(x ? "true" : "false");
        else if constexpr (std::is_same_v<T, Text>) return x.utf8;
        else if constexpr (std::is_same_v<T, CharBytes>) {
          // Bytes that are neither CESU-8 nor UTF-8 never reach the grid raw.
          return hex_text(x.raw, HexCase::Upper, "0x");
        } else if constexpr (std::is_same_v<T, Bytes>) return hex_text(x.raw, HexCase::Upper, "0x");
        else if constexpr (std::is_same_v<T, LongDate>) return long_date_text(x.ticks);
        else if constexpr (std::is_same_v<T, SecondDate>) return second_date_text(x.seconds);
        else if constexpr (std::is_same_v<T, DayDate>) return day_date_text(x.days);
        else if constexpr (std::is_same_v<T, SecondTime>) return second_time_text(x.seconds);
        else return std::string(msg::kNoReader);
      },
      v);
}

boost::asio::awaitable<std::optional<std::string>> hana_cell(wire::HanaClient& client, wire::Value value) {
  auto* lob = std::get_if<wire::Lob>(&value);
  if (!lob) co_return plain_cell(value);
  TypeCode type = lob->type;
  auto content = co_await client.read_lob(std::move(*lob));
  bool binary = type == TypeCode::Blob || type == TypeCode::BinText;
  if (!content) {
    std::string_view pattern = binary                   ? msg::kBlobRefused
                               : type == TypeCode::Clob ? msg::kClobRefused
                                                        : msg::kNclobRefused;
    co_return fill(pattern, {content.error().text});
  }
  if (binary) co_return hex_text(*content, HexCase::Upper, "0x");
  co_return std::move(*content);
}

}  // namespace qv::driver::hana
