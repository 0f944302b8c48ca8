#include "qv/tds/encode.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "qv/tds/text.h"
#include "messages.h"

namespace qv::tds {

namespace {

using Buf = std::vector<std::uint8_t>;
using R = Result<void, TdsError>;

void put16(Buf& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Buf& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put64(Buf& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void putn(Buf& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void patch32(Buf& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void patch16(Buf& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

const std::uint8_t kPlpUnknown[8] = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
void plp_marker(Buf& b) { b.insert(b.end(), kPlpUnknown, kPlpUnknown + 8); }
void plp_null(Buf& b) { b.insert(b.end(), 8, 0xFF); }

void guid_wire(Buf& b, const Guid& g) {
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i : order) b.push_back(g.bytes[static_cast<std::size_t>(i)]);
}

TdsError mismatch(const TypeInfo* t, const ColumnValue& v) {
  return TdsError::bulk(msg::kInvalidDataTypeExpecting +
                        (t ? "Some(" + type_info_text(*t) + ")" : std::string("None")) + msg::kButFound +
                        value_text(v));
}

unsigned __int128 magnitude(__int128 v) {
  return v < 0 ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
}

void write_numeric(Buf& b, __int128 v, std::uint8_t s) {
  std::uint8_t len = numeric_length(v, s);
  b.push_back(len);
  b.push_back(v < 0 ? 0 : 1);
  unsigned __int128 m = magnitude(v);
  for (int i = 0; i < len - 1; ++i) b.push_back(static_cast<std::uint8_t>(m >> (8 * i)));
}

std::optional<__int128> checked_pow10(int n) {
  __int128 r = 1;
  for (int i = 0; i < n; ++i) {
    if (r > std::numeric_limits<__int128>::max() / 10) return std::nullopt;
    r *= 10;
  }
  return r;
}

std::string f64_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  auto v = ColumnValue::of<ValueKind::F64>(d);
  std::string t = value_text(v);  // F64(Some(x))
  return t.substr(9, t.size() - 11);
}

R write_money(Buf& b, __int128 units, int len, bool with_len, const std::string& quoted) {
  if (len == 4) {
    if (units < std::numeric_limits<std::int32_t>::min() || units > std::numeric_limits<std::int32_t>::max())
      return err(TdsError::bulk(msg::kMoneyValue + quoted + msg::kOutRangeSmallmoney214));
    if (with_len) b.push_back(4);
    put32(b, static_cast<std::uint32_t>(static_cast<std::int32_t>(units)));
    return {};
  }
  if (units < std::numeric_limits<std::int64_t>::min() || units > std::numeric_limits<std::int64_t>::max())
    return err(TdsError::bulk(msg::kMoneyValue + quoted + msg::kOutRangeMoney922));
  if (with_len) b.push_back(8);
  auto u = static_cast<std::uint64_t>(static_cast<std::int64_t>(units));
  put32(b, static_cast<std::uint32_t>(u >> 32));
  put32(b, static_cast<std::uint32_t>(u));
  return {};
}

R float_to_money(Buf& b, double x, int len, bool with_len) {
  if (!std::isfinite(x)) return err(TdsError::bulk(msg::kMoneyValue + f64_text(x) + msg::kNotFiniteNaNInf));
  long double u = std::round(static_cast<long double>(x) * 10000.0L);
  __int128 units;
  if (u >= 1.7e38L) units = std::numeric_limits<__int128>::max();
  else if (u <= -1.7e38L) units = std::numeric_limits<__int128>::min();
  else units = static_cast<__int128>(u);
  return write_money(b, units, len, with_len, f64_text(x));
}

R numeric_to_money(Buf& b, const Numeric& n, int len, bool with_len) {
  __int128 v = n.value;
  std::string q = numeric_text(n);
  __int128 units;
  if (n.scale == 4) {
    units = v;
  } else if (n.scale < 4) {
    auto p = *checked_pow10(4 - n.scale);
    if (v > std::numeric_limits<__int128>::max() / p || v < std::numeric_limits<__int128>::min() / p)
      return err(TdsError::bulk(msg::kMoneyValue + q + msg::kOverflowsWhileRescalingMoney));
    units = v * p;
  } else {
    auto d = *checked_pow10(n.scale - 4);
    __int128 qv = v / d, r = v - qv * d;
    __int128 ar = r < 0 ? -r : r;
    if (2 * ar >= d) qv += v < 0 ? -1 : 1;
    units = qv;
  }
  return write_money(b, units, len, with_len, q);
}

std::optional<std::uint8_t> time_length(std::uint8_t scale) {
  if (scale <= 2) return 3;
  if (scale <= 4) return 4;
  if (scale <= 7) return 5;
  return std::nullopt;
}

R write_time(Buf& b, std::uint64_t inc, std::uint8_t scale) {
  auto n = time_length(scale);
  if (!n) return err(TdsError::protocol(msg::kTimenInvalidScale + std::to_string(scale)));
  if (*n < 8 && inc >= (1ull << (8 * *n)))
    return err(TdsError::protocol(msg::kTimeIncrements + std::to_string(inc) + msg::kDoNotFit + std::to_string(*n) +
                                  msg::kByteFieldScale + std::to_string(scale)));
  putn(b, inc, *n);
  return {};
}

R write_date(Buf& b, std::uint32_t days) {
  if (days > 0xFFFFFF) return err(TdsError::protocol(msg::kDateDayCount + std::to_string(days) + msg::kOut3ByteRange));
  putn(b, days, 3);
  return {};
}

R write_dt2(Buf& b, const DateTime2& d) {
  auto t = write_time(b, d.time.increments, d.time.scale);
  if (!t) return t;
  return write_date(b, d.date.days);
}

R write_dto(Buf& b, const DateTimeOffset& d) {
  auto t = write_dt2(b, d.datetime2);
  if (!t) return t;
  put16(b, static_cast<std::uint16_t>(d.offset));
  return {};
}

void write_datetime(Buf& b, const DateTime& d) {
  put32(b, static_cast<std::uint32_t>(d.days));
  put32(b, d.seconds_fragments);
}
void write_smalldatetime(Buf& b, const SmallDateTime& d) {
  put16(b, d.days);
  put16(b, d.seconds_fragments);
}

Result<DateTime, TdsError> datetime2_to_datetime(const DateTime2& d) {
  if (d.date.days < 693595)
    return err(
        TdsError::conversion(msg::kInvalidDatetimeExpectingDate + std::to_string(d.date.days) + msg::kDaysAfterYear1));
  if (d.time.scale > 9)
    return err(TdsError::protocol(msg::kInvalidDatetime2Scale + std::to_string(d.time.scale) + ", expected 0..=9"));
  DateTime r;
  r.days = static_cast<std::int32_t>(d.date.days - 693595);
  unsigned __int128 ns = static_cast<unsigned __int128>(d.time.increments);
  for (int i = d.time.scale; i < 9; ++i) ns *= 10;
  r.seconds_fragments = static_cast<std::uint32_t>(ns * 300 / 1000000000u);
  return r;
}

// UTF-16LE into a parameter with a placeholder length patched afterwards.
void utf16_param(Buf& b, const std::string& s) {
  if (s.size() <= 4000) {
    std::size_t at = b.size();
    put16(b, 0);
    append_utf16le(s, b);
    patch16(b, at, static_cast<std::uint16_t>(b.size() - at - 2));
    return;
  }
  plp_marker(b);
  std::size_t at = b.size();
  put32(b, 0);
  append_utf16le(s, b);
  std::size_t n = b.size() - at - 4;
  if (n > 0) put32(b, 0);
  patch32(b, at, static_cast<std::uint32_t>(n));
}

R write_xml_plp(Buf& b, const std::string& doc) {
  plp_marker(b);
  std::size_t at = b.size();
  put32(b, 0);
  append_utf16le(doc, b);
  std::size_t n = b.size() - at - 4;
  if (n > 0) put32(b, 0);
  if (n / 2 >= (1ull << 31)) return err(TdsError::protocol(msg::kXmlPayloadByteLength));
  patch32(b, at, static_cast<std::uint32_t>(n));
  return {};
}

bool is_var(const TypeInfo* t, VarLenType v) { return t && t->kind == TypeInfo::Kind::VarLenSized && t->var.type == v; }
bool is_fixed(const TypeInfo* t, FixedLenType f) { return t && t->kind == TypeInfo::Kind::FixedLen && t->fixed == f; }

// A type's byte on the wire, as a TYPE_INFO begins.
constexpr std::uint8_t wire(FixedLenType t) { return static_cast<std::uint8_t>(t); }
constexpr std::uint8_t wire(VarLenType t) { return static_cast<std::uint8_t>(t); }

R encode_variant(const ColumnValue& v, Buf& out) {
  if (v.is_null()) {
    put32(out, 0);
    return {};
  }
  Buf body;
  auto head = [&](std::uint8_t type, std::uint8_t props) {
    body.push_back(type);
    body.push_back(props);
  };
  switch (v.kind) {
    case ValueKind::U8:
      head(wire(FixedLenType::Int1), 0);
      body.push_back(v.get<ValueKind::U8>());
      break;
    case ValueKind::I16:
      head(wire(FixedLenType::Int2), 0);
      put16(body, static_cast<std::uint16_t>(v.get<ValueKind::I16>()));
      break;
    case ValueKind::I32:
      head(wire(FixedLenType::Int4), 0);
      put32(body, static_cast<std::uint32_t>(v.get<ValueKind::I32>()));
      break;
    case ValueKind::I64:
      head(wire(FixedLenType::Int8), 0);
      put64(body, static_cast<std::uint64_t>(v.get<ValueKind::I64>()));
      break;
    case ValueKind::F32: {
      head(wire(FixedLenType::Float4), 0);
      std::uint32_t u;
      float f = v.get<ValueKind::F32>();
      std::memcpy(&u, &f, 4);
      put32(body, u);
      break;
    }
    case ValueKind::F64: {
      head(wire(FixedLenType::Float8), 0);
      std::uint64_t u;
      double f = v.get<ValueKind::F64>();
      std::memcpy(&u, &f, 8);
      put64(body, u);
      break;
    }
    case ValueKind::Bit:
      head(wire(FixedLenType::Bit), 0);
      body.push_back(v.get<ValueKind::Bit>() ? 1 : 0);
      break;
    case ValueKind::Guid:
      head(wire(VarLenType::Guid), 0);
      guid_wire(body, v.get<ValueKind::Guid>());
      break;
    case ValueKind::String: {
      Buf u;
      append_utf16le(v.get<ValueKind::String>(), u);
      if (u.size() > 8000)
        return err(
            TdsError::conversion(msg::kSqlVariantString + std::to_string(u.size()) + msg::kBytesExceeds8000Byte));
      head(wire(VarLenType::NVarchar), 7);
      body.insert(body.end(), 5, 0);
      put16(body, 8000);
      body.insert(body.end(), u.begin(), u.end());
      break;
    }
    case ValueKind::Binary: {
      const auto& bin = v.get<ValueKind::Binary>();
      if (bin.size() > 8000)
        return err(
            TdsError::conversion(msg::kSqlVariantBinary + std::to_string(bin.size()) + msg::kBytesExceeds8000Byte));
      head(wire(VarLenType::BigVarBin), 2);
      put16(body, 8000);
      body.insert(body.end(), bin.begin(), bin.end());
      break;
    }
    case ValueKind::Numeric: {
      const auto& n = v.get<ValueKind::Numeric>();
      head(wire(VarLenType::Numericn), 2);
      body.push_back(numeric_precision(n.value, n.scale));
      body.push_back(n.scale);
      Buf num;
      write_numeric(num, n.value, n.scale);
      body.insert(body.end(), num.begin() + 1, num.end());
      break;
    }
    case ValueKind::Xml: return err(TdsError::conversion("sql_variant: xml is not a valid sql_variant base type"));
    case ValueKind::DateTime:
      head(wire(FixedLenType::Datetime), 0);
      write_datetime(body, v.get<ValueKind::DateTime>());
      break;
    case ValueKind::SmallDateTime:
      head(wire(FixedLenType::Datetime4), 0);
      write_smalldatetime(body, v.get<ValueKind::SmallDateTime>());
      break;
    case ValueKind::Time: {
      const auto& t = v.get<ValueKind::Time>();
      head(wire(VarLenType::Timen), 1);
      body.push_back(t.scale);
      auto r = write_time(body, t.increments, t.scale);
      if (!r) return r;
      break;
    }
    case ValueKind::Date: {
      head(wire(VarLenType::Daten), 0);
      auto r = write_date(body, v.get<ValueKind::Date>().days);
      if (!r) return r;
      break;
    }
    case ValueKind::DateTime2: {
      const auto& d = v.get<ValueKind::DateTime2>();
      head(wire(VarLenType::Datetime2), 1);
      body.push_back(d.time.scale);
      auto r = write_dt2(body, d);
      if (!r) return r;
      break;
    }
    case ValueKind::DateTimeOffset: {
      const auto& d = v.get<ValueKind::DateTimeOffset>();
      head(wire(VarLenType::DatetimeOffsetn), 1);
      body.push_back(d.datetime2.time.scale);
      auto r = write_dto(body, d);
      if (!r) return r;
      break;
    }
  }
  put32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return {};
}

// The column form of a String value.
R string_column(const std::string* s, const TypeInfo& t, Buf& out) {
  bool max = t.var.len > 0xFFFE;
  auto type = t.var.type;
  if (!s) {
    if (type == VarLenType::Text || type == VarLenType::NText) {
      out.push_back(0);
    } else if (max) {
      plp_null(out);
    } else {
      put16(out, 0xFFFF);
    }
    return {};
  }
  auto converted = [&]() -> Result<std::string, TdsError> {
    if (!t.var.collation) return err(TdsError::protocol(msg::kStringColumnMissingCollation));
    auto enc = encoding_for_collation(t.var.collation->info, t.var.collation->sort_id);
    if (!enc) return err(std::move(enc.error()));
    auto bytes = encode_text(*enc, *s);
    if (!bytes) return err(TdsError::encoding(msg::kUnrepresentableCharacter));
    return std::move(*bytes);
  };
  auto sized = [&](const std::uint8_t* p, std::size_t n) -> R {
    if (n > t.var.len)
      return err(TdsError::bulk(msg::kEncodedStringLength + std::to_string(n) + msg::kExceedColumnLimit +
                                std::to_string(t.var.len)));
    if (max) {
      plp_marker(out);
      put32(out, static_cast<std::uint32_t>(n));
      out.insert(out.end(), p, p + n);
      if (n > 0) put32(out, 0);
    } else {
      put16(out, static_cast<std::uint16_t>(n));
      out.insert(out.end(), p, p + n);
    }
    return {};
  };
  if (type == VarLenType::BigVarChar || type == VarLenType::BigChar) {
    auto c = converted();
    if (!c) return err(std::move(c.error()));
    return sized(reinterpret_cast<const std::uint8_t*>(c->data()), c->size());
  }
  if (type == VarLenType::NVarchar || type == VarLenType::NChar) {
    Buf u;
    append_utf16le(*s, u);
    return sized(u.data(), u.size());
  }
  // TEXT and NTEXT: text pointer and timestamp first.
  out.push_back(0x10);
  out.insert(out.end(), 16, 0);
  out.insert(out.end(), 8, 0);
  if (type == VarLenType::Text) {
    auto c = converted();
    if (!c) return err(std::move(c.error()));
    put32(out, static_cast<std::uint32_t>(c->size()));
    out.insert(out.end(), c->begin(), c->end());
    return {};
  }
  std::size_t at = out.size();
  put32(out, 0);
  append_utf16le(*s, out);
  patch32(out, at, static_cast<std::uint32_t>(out.size() - at - 4));
  return {};
}

R numeric_column(const ColumnValue& v, const TypeInfo& t, Buf& out) {
  const Numeric* n = v.is_null() ? nullptr : &v.get<ValueKind::Numeric>();
  if (t.kind == TypeInfo::Kind::VarLenSizedPrecision) {
    if (!n) {
      out.push_back(0);
      return {};
    }
    __int128 val = n->value;
    std::uint8_t c = t.scale;
    if (n->scale < c) {
      auto p = checked_pow10(c - n->scale);
      if (!p || val > std::numeric_limits<__int128>::max() / *p || val < std::numeric_limits<__int128>::min() / *p)
        return err(TdsError::protocol(msg::kNumericRescaleOverflow));
      val *= *p;
    } else if (n->scale > c) {
      auto d = checked_pow10(n->scale - c);
      if (!d) return err(TdsError::protocol(msg::kNumericRescaleOverflow));
      __int128 h = *d / 2;
      if (val >= 0) {
        if (val > std::numeric_limits<__int128>::max() - h)
          return err(TdsError::protocol(msg::kNumericRescaleOverflow));
        val += h;
      } else {
        if (val < std::numeric_limits<__int128>::min() + h)
          return err(TdsError::protocol(msg::kNumericRescaleOverflow));
        val -= h;
      }
      val /= *d;
    }
    write_numeric(out, val, c);
    return {};
  }
  if (is_var(&t, VarLenType::Money)) {
    if (!n) {
      out.push_back(0);
      return {};
    }
    return numeric_to_money(out, *n, t.var.len == 4 ? 4 : 8, true);
  }
  if (!n) return err(mismatch(&t, v));
  return numeric_to_money(out, *n, t.fixed == FixedLenType::Money4 ? 4 : 8, false);
}

}  // namespace

std::uint8_t numeric_precision(__int128 v, std::uint8_t scale) {
  unsigned __int128 m = magnitude(v);
  unsigned __int128 p = 1;
  for (int i = 0; i < scale; ++i) p *= 10;
  unsigned __int128 ip = m / p;
  int digits = 0;
  while (ip > 0) {
    ++digits;
    ip /= 10;
  }
  if (digits == 0) digits = 1;
  return static_cast<std::uint8_t>(scale + digits);
}

std::uint8_t numeric_length(__int128 v, std::uint8_t scale) {
  auto p = numeric_precision(v, scale);
  if (p <= 9) return 5;
  if (p <= 19) return 9;
  if (p <= 28) return 13;
  return 17;
}

Result<void, TdsError> write_b_varchar(std::string_view text, std::vector<std::uint8_t>& out) {
  std::size_t n = utf16_unit_count(text);
  if (n > 255) return err(TdsError::protocol(msg::kStringTooLongB + std::to_string(n) + msg::kUTF16CodeUnits));
  out.push_back(static_cast<std::uint8_t>(n));
  append_utf16le(text, out);
  return {};
}

Result<void, TdsError> write_us_varchar(std::string_view text, std::vector<std::uint8_t>& out) {
  std::size_t n = utf16_unit_count(text);
  if (n > 65535) return err(TdsError::protocol(msg::kStringTooLongUS + std::to_string(n) + msg::kUTF16CodeUnitsMax));
  put16(out, static_cast<std::uint16_t>(n));
  append_utf16le(text, out);
  return {};
}

std::string declared_type_name(const ColumnValue& v) {
  switch (v.kind) {
    case ValueKind::U8: return "tinyint";
    case ValueKind::I16: return "smallint";
    case ValueKind::I32: return "int";
    case ValueKind::I64: return "bigint";
    case ValueKind::F32: return "float(24)";
    case ValueKind::F64: return "float(53)";
    case ValueKind::Bit: return "bit";
    case ValueKind::String:
      return v.is_null() || v.get<ValueKind::String>().size() <= 4000 ? "nvarchar(4000)" : "nvarchar(max)";
    case ValueKind::Guid: return "uniqueidentifier";
    case ValueKind::Binary:
      return !v.is_null() && v.get<ValueKind::Binary>().size() <= 8000 ? "varbinary(8000)" : "varbinary(max)";
    case ValueKind::Numeric: {
      if (v.is_null()) return "numeric";
      const auto& n = v.get<ValueKind::Numeric>();
      return "numeric(" + std::to_string(numeric_precision(n.value, n.scale)) + "," + std::to_string(n.scale) + ")";
    }
    case ValueKind::Xml: return "xml";
    case ValueKind::DateTime: return "datetime";
    case ValueKind::SmallDateTime: return "smalldatetime";
    case ValueKind::Time: return "time";
    case ValueKind::Date: return "date";
    case ValueKind::DateTime2: return "datetime2";
    case ValueKind::DateTimeOffset: return "datetimeoffset";
  }
  return "";
}

Result<void, TdsError> encode_value(ColumnValue v, const TypeInfo* t, std::vector<std::uint8_t>& out) {
  if (is_var(t, VarLenType::SSVariant)) return encode_variant(v, out);
  const bool null = v.is_null();
  auto intn = [&](std::uint8_t width, FixedLenType fixed, std::uint64_t bits) -> R {
    if (!t) {
      out.push_back(wire(VarLenType::Intn));
      out.push_back(width);
      if (null) {
        out.push_back(0);
      } else {
        out.push_back(width);
        putn(out, bits, width);
      }
      return {};
    }
    if (is_fixed(t, fixed) && !null) {
      putn(out, bits, width);
      return {};
    }
    if (is_var(t, VarLenType::Intn)) {
      if (null) {
        out.push_back(0);
      } else {
        out.push_back(width);
        putn(out, bits, width);
      }
      return {};
    }
    return err(mismatch(t, v));
  };
  switch (v.kind) {
    case ValueKind::U8: return intn(1, FixedLenType::Int1, null ? 0 : v.get<ValueKind::U8>());
    case ValueKind::I16:
      return intn(2, FixedLenType::Int2, null ? 0 : static_cast<std::uint16_t>(v.get<ValueKind::I16>()));
    case ValueKind::I32:
      return intn(4, FixedLenType::Int4, null ? 0 : static_cast<std::uint32_t>(v.get<ValueKind::I32>()));
    case ValueKind::I64:
      return intn(8, FixedLenType::Int8, null ? 0 : static_cast<std::uint64_t>(v.get<ValueKind::I64>()));
    case ValueKind::F32:
    case ValueKind::F64: {
      std::uint8_t w = v.kind == ValueKind::F32 ? 4 : 8;
      std::uint64_t bits = 0;
      if (!null) {
        if (w == 4) {
          float f = v.get<ValueKind::F32>();
          std::uint32_t u;
          std::memcpy(&u, &f, 4);
          bits = u;
        } else {
          double d = v.get<ValueKind::F64>();
          std::memcpy(&bits, &d, 8);
        }
      }
      if (!t) {
        out.push_back(wire(VarLenType::Floatn));
        out.push_back(w);
        if (null) {
          out.push_back(0);
        } else {
          out.push_back(w);
          putn(out, bits, w);
        }
        return {};
      }
      if (!null && is_fixed(t, w == 4 ? FixedLenType::Float4 : FixedLenType::Float8)) {
        putn(out, bits, w);
        return {};
      }
      if (is_var(t, VarLenType::Floatn)) {
        if (null) {
          out.push_back(0);
        } else {
          out.push_back(w);
          putn(out, bits, w);
        }
        return {};
      }
      if (w == 8 && !null && (is_fixed(t, FixedLenType::Money) || is_fixed(t, FixedLenType::Money4)))
        return float_to_money(out, v.get<ValueKind::F64>(), t->fixed == FixedLenType::Money4 ? 4 : 8, false);
      if (w == 8 && is_var(t, VarLenType::Money)) {
        if (null) {
          out.push_back(0);
          return {};
        }
        return float_to_money(out, v.get<ValueKind::F64>(), t->var.len == 4 ? 4 : 8, true);
      }
      return err(mismatch(t, v));
    }
    case ValueKind::Bit: {
      std::uint8_t b = null ? 0 : (v.get<ValueKind::Bit>() ? 1 : 0);
      if (!t) {
        out.insert(out.end(), {wire(VarLenType::Bitn), 1});
        if (null) {
          out.push_back(0);
        } else {
          out.push_back(1);
          out.push_back(b);
        }
        return {};
      }
      if (!null && is_fixed(t, FixedLenType::Bit)) {
        out.push_back(b);
        return {};
      }
      if (is_var(t, VarLenType::Bitn)) {
        if (null) {
          out.push_back(0);
        } else {
          out.push_back(1);
          out.push_back(b);
        }
        return {};
      }
      return err(mismatch(t, v));
    }
    case ValueKind::Guid:
      if (!t) {
        out.insert(out.end(), {wire(VarLenType::Guid), 0x10});
        if (null) {
          out.push_back(0);
        } else {
          out.push_back(0x10);
          guid_wire(out, v.get<ValueKind::Guid>());
        }
        return {};
      }
      if (is_var(t, VarLenType::Guid)) {
        if (null) {
          out.push_back(0);
        } else {
          out.push_back(0x10);
          guid_wire(out, v.get<ValueKind::Guid>());
        }
        return {};
      }
      return err(mismatch(t, v));
    case ValueKind::String: {
      if (!t) {
        if (null) {
          out.push_back(wire(FixedLenType::Null));
          return {};
        }
        const auto& s = v.get<ValueKind::String>();
        out.push_back(wire(VarLenType::NVarchar));
        put16(out, s.size() <= 4000 ? 8000 : 0xFFFF);
        out.insert(out.end(), 5, 0);
        utf16_param(out, s);
        return {};
      }
      if (t->kind == TypeInfo::Kind::VarLenSized &&
          (t->var.type == VarLenType::BigVarChar || t->var.type == VarLenType::BigChar ||
           t->var.type == VarLenType::NVarchar || t->var.type == VarLenType::NChar || t->var.type == VarLenType::Text ||
           t->var.type == VarLenType::NText))
        return string_column(null ? nullptr : &v.get<ValueKind::String>(), *t, out);
      return err(mismatch(t, v));
    }
    case ValueKind::Binary: {
      if (!t) {
        if (null) {
          out.push_back(wire(FixedLenType::Null));
          return {};
        }
        const auto& b = v.get<ValueKind::Binary>();
        out.push_back(wire(VarLenType::BigVarBin));
        if (b.size() <= 8000) {
          put16(out, 8000);
          put16(out, static_cast<std::uint16_t>(b.size()));
          out.insert(out.end(), b.begin(), b.end());
        } else {
          put16(out, 0xFFFF);
          plp_marker(out);
          put32(out, static_cast<std::uint32_t>(b.size()));
          out.insert(out.end(), b.begin(), b.end());
          put32(out, 0);
        }
        return {};
      }
      if (is_var(t, VarLenType::BigVarBin) || is_var(t, VarLenType::BigBinary)) {
        bool max = t->var.len > 0xFFFE;
        if (null) {
          if (max) plp_null(out);
          else put16(out, 0xFFFF);
          return {};
        }
        const auto& b = v.get<ValueKind::Binary>();
        if (b.size() > t->var.len)
          return err(TdsError::bulk(msg::kBinaryLength + std::to_string(b.size()) + msg::kExceedColumnLimit +
                                    std::to_string(t->var.len)));
        if (max) {
          plp_marker(out);
          put32(out, static_cast<std::uint32_t>(b.size()));
          if (!b.empty()) {
            out.insert(out.end(), b.begin(), b.end());
            put32(out, 0);
          }
        } else {
          put16(out, static_cast<std::uint16_t>(b.size()));
          out.insert(out.end(), b.begin(), b.end());
        }
        return {};
      }
      return err(mismatch(t, v));
    }
    case ValueKind::Numeric: {
      if (!t) {
        if (null) {
          out.push_back(wire(FixedLenType::Null));
          return {};
        }
        const auto& n = v.get<ValueKind::Numeric>();
        std::uint8_t p = numeric_precision(n.value, n.scale);
        out.push_back(wire(VarLenType::Numericn));
        out.push_back(numeric_length(n.value, n.scale));
        out.push_back(p);
        out.push_back(n.scale);
        write_numeric(out, n.value, n.scale);
        return {};
      }
      if ((t->kind == TypeInfo::Kind::VarLenSizedPrecision &&
           (t->var.type == VarLenType::Decimaln || t->var.type == VarLenType::Numericn)) ||
          is_var(t, VarLenType::Money) || is_fixed(t, FixedLenType::Money) || is_fixed(t, FixedLenType::Money4))
        return numeric_column(v, *t, out);
      return err(mismatch(t, v));
    }
    case ValueKind::Xml:
      if (!t) {
        if (null) {
          out.push_back(wire(FixedLenType::Null));
          return {};
        }
        out.insert(out.end(), {wire(VarLenType::Xml), 0x00});
        return write_xml_plp(out, v.get<ValueKind::Xml>().data);
      }
      if (t->kind == TypeInfo::Kind::Xml) {
        if (null) {
          plp_null(out);
          return {};
        }
        return write_xml_plp(out, v.get<ValueKind::Xml>().data);
      }
      return err(mismatch(t, v));
    case ValueKind::DateTime:
      if (!t) {
        if (null) {
          out.push_back(wire(FixedLenType::Null));
          return {};
        }
        out.insert(out.end(), {wire(VarLenType::Datetimen), 8, 8});
        write_datetime(out, v.get<ValueKind::DateTime>());
        return {};
      }
      if (!null && is_fixed(t, FixedLenType::Datetime)) {
        write_datetime(out, v.get<ValueKind::DateTime>());
        return {};
      }
      if (is_var(t, VarLenType::Datetimen)) {
        if (null) {
          out.push_back(0);
          return {};
        }
        out.push_back(8);
        write_datetime(out, v.get<ValueKind::DateTime>());
        return {};
      }
      return err(mismatch(t, v));
    case ValueKind::SmallDateTime:
      if (!t) {
        if (null) {
          out.push_back(wire(FixedLenType::Null));
          return {};
        }
        out.insert(out.end(), {wire(VarLenType::Datetimen), 4, 4});
        write_smalldatetime(out, v.get<ValueKind::SmallDateTime>());
        return {};
      }
      if (!null && is_fixed(t, FixedLenType::Datetime4)) {
        write_smalldatetime(out, v.get<ValueKind::SmallDateTime>());
        return {};
      }
      if (is_var(t, VarLenType::Datetimen)) {
        if (null) {
          out.push_back(0);
          return {};
        }
        out.push_back(4);
        write_smalldatetime(out, v.get<ValueKind::SmallDateTime>());
        return {};
      }
      return err(mismatch(t, v));
    case ValueKind::Time: {
      if (t && !is_var(t, VarLenType::Timen)) return err(mismatch(t, v));
      if (null) {
        out.push_back(t ? 0 : wire(FixedLenType::Null));
        return {};
      }
      const auto& tm = v.get<ValueKind::Time>();
      auto len = time_length(tm.scale);
      if (!len) return err(TdsError::protocol(msg::kTimenInvalidScale + std::to_string(tm.scale)));
      if (!t) out.insert(out.end(), {wire(VarLenType::Timen), tm.scale});
      out.push_back(*len);
      return write_time(out, tm.increments, tm.scale);
    }
    case ValueKind::Date: {
      if (t && !is_var(t, VarLenType::Daten)) return err(mismatch(t, v));
      if (null) {
        out.push_back(t ? 0 : wire(FixedLenType::Null));
        return {};
      }
      if (!t) out.push_back(wire(VarLenType::Daten));
      out.push_back(3);
      return write_date(out, v.get<ValueKind::Date>().days);
    }
    case ValueKind::DateTime2: {
      if (t && is_var(t, VarLenType::Datetimen)) {
        if (null) {
          out.push_back(0);
          return {};
        }
        auto dt = datetime2_to_datetime(v.get<ValueKind::DateTime2>());
        if (!dt) return err(std::move(dt.error()));
        out.push_back(8);
        write_datetime(out, *dt);
        return {};
      }
      if (t && !is_var(t, VarLenType::Datetime2)) return err(mismatch(t, v));
      if (null) {
        out.push_back(t ? 0 : wire(FixedLenType::Null));
        return {};
      }
      DateTime2 d = v.get<ValueKind::DateTime2>();
      if (t && d.time.scale != t->var.len) {
        auto c = static_cast<std::uint8_t>(t->var.len);
        long double x =
            static_cast<long double>(d.time.increments) * std::pow(10.0L, static_cast<int>(c) - d.time.scale);
        d.time.increments = x <= 0 ? 0 : x >= 1.8446744073709551615e19L ? ~0ull : static_cast<std::uint64_t>(x);
        d.time.scale = c;
      }
      auto len = time_length(d.time.scale);
      if (!len) return err(TdsError::protocol(msg::kTimenInvalidScale + std::to_string(d.time.scale)));
      if (!t) out.insert(out.end(), {wire(VarLenType::Datetime2), d.time.scale});
      out.push_back(static_cast<std::uint8_t>(*len + 3));
      return write_dt2(out, d);
    }
    case ValueKind::DateTimeOffset: {
      if (t && !is_var(t, VarLenType::DatetimeOffsetn)) return err(mismatch(t, v));
      if (null) {
        out.push_back(t ? 0 : wire(FixedLenType::Null));
        return {};
      }
      const auto& d = v.get<ValueKind::DateTimeOffset>();
      auto len = time_length(d.datetime2.time.scale);
      if (!len) return err(TdsError::protocol(msg::kTimenInvalidScale + std::to_string(d.datetime2.time.scale)));
      if (!t) out.insert(out.end(), {wire(VarLenType::DatetimeOffsetn), d.datetime2.time.scale});
      out.push_back(static_cast<std::uint8_t>(*len + 5));
      return write_dto(out, d);
    }
  }
  return err(mismatch(t, v));
}

Result<std::vector<std::uint8_t>, TdsError> encode_rpc_request(std::uint16_t proc_id, std::uint16_t flags,
                                                               std::vector<RpcParam> params,
                                                               std::uint64_t transaction) {
  Buf b;
  put32(b, 22);
  put32(b, 18);
  put16(b, 2);
  put64(b, transaction);
  put32(b, 1);
  put16(b, 0xFFFF);
  put16(b, proc_id);
  put16(b, flags);
  for (auto& p : params) {
    auto n = write_b_varchar(p.name, b);
    if (!n) return err(std::move(n.error()));
    b.push_back(p.status);
    auto v = encode_value(std::move(p.value), nullptr, b);
    if (!v) return err(std::move(v.error()));
  }
  return b;
}

}  // namespace qv::tds
