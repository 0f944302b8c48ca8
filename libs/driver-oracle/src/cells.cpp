// The cells of a result: each column's type name and class, and each
// value's text as the session's formats would write it.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "qv/core/json.h"
#include "qv/core/text_util.h"
#include "qv/driver-oracle/oracle.h"
#include "qv/driver/hex_text.h"

namespace qv::driver::oracle {

// ---- type names and classes -----------------------------------------------------------------

std::string type_name_of(const ColumnInfo& c) {
  auto n = [](auto v) { return std::to_string(v); };
  int p = c.precision, s = c.scale, f = c.fs_precision;
  switch (c.type) {
    case OracleType::Varchar2: return "VARCHAR2(" + n(c.length) + ")";
    case OracleType::NVarchar2: return "NVARCHAR2(" + n(c.length) + ")";
    case OracleType::Char: return "CHAR(" + n(c.length) + ")";
    case OracleType::NChar: return "NCHAR(" + n(c.length) + ")";
    case OracleType::Rowid: return "ROWID";
    case OracleType::Raw: return "RAW(" + n(c.length) + ")";
    case OracleType::BinaryFloat: return "BINARY_FLOAT";
    case OracleType::BinaryDouble: return "BINARY_DOUBLE";
    case OracleType::Number:
      if (p == 0) return "NUMBER";
      if (s != 0) return "NUMBER(" + n(p) + "," + n(s) + ")";
      return "NUMBER(" + n(p) + ")";
    case OracleType::Float: return p == 126 ? "FLOAT" : "FLOAT(" + n(p) + ")";
    case OracleType::Date: return "DATE";
    case OracleType::Timestamp: return f == 6 ? "TIMESTAMP" : "TIMESTAMP(" + n(f) + ")";
    case OracleType::TimestampTz: return f == 6 ? "TIMESTAMP WITH TIME ZONE" : "TIMESTAMP(" + n(f) + ") WITH TIME ZONE";
    case OracleType::TimestampLtz:
      return f == 6 ? "TIMESTAMP WITH LOCAL TIME ZONE" : "TIMESTAMP(" + n(f) + ") WITH LOCAL TIME ZONE";
    case OracleType::IntervalDs:
      return p == 2 && f == 6 ? "INTERVAL DAY TO SECOND" : "INTERVAL DAY(" + n(p) + ") TO SECOND(" + n(f) + ")";
    case OracleType::IntervalYm: return p == 2 ? "INTERVAL YEAR TO MONTH" : "INTERVAL YEAR(" + n(p) + ") TO MONTH";
    case OracleType::Clob: return "CLOB";
    case OracleType::NClob: return "NCLOB";
    case OracleType::Blob: return "BLOB";
    case OracleType::Bfile: return "BFILE";
    case OracleType::RefCursor: return "REF CURSOR";
    case OracleType::Boolean: return "BOOLEAN";
    case OracleType::Object: return c.object_schema + "." + c.object_name;
    case OracleType::Long: return "LONG";
    case OracleType::LongRaw: return "LONG RAW";
    case OracleType::Json: return "JSON";
    case OracleType::Xml: return "XML";
    case OracleType::Int64: return "INT64 used internally";
    case OracleType::Uint64: return "UINT64 used internally";
  }
  return "UNKNOWN";
}

ValueClass class_of(OracleType t) {
  switch (t) {
    case OracleType::BinaryFloat:
    case OracleType::BinaryDouble:
    case OracleType::Number:
    case OracleType::Float:
    case OracleType::Int64:
    case OracleType::Uint64: return ValueClass::Number;
    case OracleType::Date:
    case OracleType::Timestamp:
    case OracleType::TimestampTz:
    case OracleType::TimestampLtz:
    case OracleType::IntervalDs:
    case OracleType::IntervalYm: return ValueClass::Temporal;
    case OracleType::Raw:
    case OracleType::Blob:
    case OracleType::Bfile:
    case OracleType::LongRaw: return ValueClass::Binary;
    case OracleType::RefCursor:
    case OracleType::Object: return ValueClass::Other;
    case OracleType::Boolean: return ValueClass::Boolean;
    case OracleType::Json: return ValueClass::Json;
    default: return ValueClass::Text;
  }
}

// ---- value texts ---------------------------------------------------------------------------------

std::string hex_upper(std::string_view bytes) { return hex_text(bytes, HexCase::Upper); }

namespace {

template <class F>
std::string shortest_fixed(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string pad(std::int64_t v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width)
    s.insert(0, static_cast<std::size_t>(width - static_cast<int>(s.size())), '0');
  return s;
}

// The first `digits` of nine nanosecond digits, without rounding.
std::string fraction(std::int64_t nanos, int digits) {
  std::int64_t div = 1;
  for (int i = digits; i < 9; ++i) div *= 10;
  return pad(nanos / div, digits);
}

std::string date_part(const Timestamp& t) {
  return std::to_string(t.year) + "-" + pad(t.month, 2) + "-" + pad(t.day, 2) + " " + pad(t.hour, 2) + ":" +
         pad(t.minute, 2) + ":" + pad(t.second, 2);
}

ClientError conversion(std::string what) { return ClientError::binding(std::move(what)); }

ClientResult<std::string> interval_ds_text(const ColumnInfo& c, const IntervalDs& v) {
  int l = c.precision, f = c.fs_precision;
  if (l < 0 || l > 9 || f > 9) return err(conversion("an interval's precision is out of range"));
  bool neg = v.days < 0 || v.hours < 0 || v.minutes < 0 || v.seconds < 0 || v.nanos < 0;
  bool pos = v.days > 0 || v.hours > 0 || v.minutes > 0 || v.seconds > 0 || v.nanos > 0;
  auto abs64 = [](std::int32_t x) { return std::llabs(static_cast<long long>(x)); };
  if ((neg && pos) || abs64(v.hours) > 23 || abs64(v.minutes) > 59 || abs64(v.seconds) > 59 ||
      abs64(v.nanos) > 999999999)
    return err(conversion("an interval value is out of range"));
  std::string s = neg ? "-" : "+";
  s += l >= 2 ? pad(abs64(v.days), l) : std::to_string(abs64(v.days));
  s += " " + pad(abs64(v.hours), 2) + ":" + pad(abs64(v.minutes), 2) + ":" + pad(abs64(v.seconds), 2);
  if (f >= 1) s += "." + fraction(abs64(v.nanos), f);
  return s;
}

ClientResult<std::string> interval_ym_text(const ColumnInfo& c, const IntervalYm& v) {
  int l = c.precision;
  if (l < 0 || l > 9) return err(conversion("an interval's precision is out of range"));
  bool neg = v.years < 0 || v.months < 0;
  bool pos = v.years > 0 || v.months > 0;
  auto abs64 = [](std::int32_t x) { return std::llabs(static_cast<long long>(x)); };
  if ((neg && pos) || abs64(v.months) > 11) return err(conversion("an interval value is out of range"));
  std::string s = neg ? "-" : "+";
  s += l >= 2 ? pad(abs64(v.years), l) : std::to_string(abs64(v.years));
  return s + "-" + pad(abs64(v.months), 2);
}

}  // namespace

std::string double_text(double v) { return shortest_fixed(v); }
std::string float_text(float v) { return shortest_fixed(v); }

ClientResult<std::string> value_text(const ColumnInfo& c, const Value& v) {
  const auto* bytes = std::get_if<Value::Bytes>(&v.value);
  switch (c.type) {
    case OracleType::Varchar2:
    case OracleType::NVarchar2:
    case OracleType::Char:
    case OracleType::NChar:
    case OracleType::Long:
    case OracleType::Clob:
    case OracleType::NClob:
      if (bytes) return repair_utf8(bytes->bytes);
      break;
    case OracleType::Number:
    case OracleType::Float:
    case OracleType::Rowid:
      if (bytes) return bytes->bytes;
      break;
    case OracleType::Raw:
    case OracleType::LongRaw:
    case OracleType::Blob:
      if (bytes) return hex_upper(bytes->bytes);
      break;
    case OracleType::Date:
      if (auto* t = std::get_if<Timestamp>(&v.value)) return date_part(*t);
      break;
    case OracleType::Timestamp:
    case OracleType::TimestampTz:
    case OracleType::TimestampLtz:
      if (auto* t = std::get_if<Timestamp>(&v.value)) {
        std::string s = date_part(*t);
        int f = std::min<int>(c.fs_precision, 9);
        if (f > 0) s += "." + fraction(t->nanos, f);
        if (c.type != OracleType::Timestamp) {
          bool neg = t->tz_hours < 0 || t->tz_minutes < 0;
          s += std::string(" ") + (neg ? "-" : "+") + pad(std::abs(t->tz_hours), 2) + ":" +
               pad(std::abs(t->tz_minutes), 2);
        }
        return s;
      }
      break;
    case OracleType::IntervalDs:
      if (auto* i = std::get_if<IntervalDs>(&v.value)) return interval_ds_text(c, *i);
      break;
    case OracleType::IntervalYm:
      if (auto* i = std::get_if<IntervalYm>(&v.value)) return interval_ym_text(c, *i);
      break;
    default: break;
  }
  // The forms of the remaining types follow the native value the library gave.
  if (bytes) return repair_utf8(bytes->bytes);
  if (auto* d = std::get_if<double>(&v.value)) return double_text(*d);
  if (auto* f = std::get_if<float>(&v.value)) return float_text(*f);
  if (auto* i = std::get_if<std::int64_t>(&v.value)) return std::to_string(*i);
  if (auto* u = std::get_if<std::uint64_t>(&v.value)) return std::to_string(*u);
  if (auto* b = std::get_if<bool>(&v.value)) return std::string(*b ? "true" : "false");
  if (auto* t = std::get_if<Timestamp>(&v.value)) return date_part(*t);
  return err(conversion("a value of type " + type_name_of(c) + " cannot be read as text"));
}
}  // namespace qv::driver::oracle
