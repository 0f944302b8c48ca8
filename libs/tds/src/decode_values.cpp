// Type information, column metadata and cell values.
#include <cstring>
#include <string>

#include "cursor.h"
#include "decode_internal.h"
#include "qv/tds/text.h"
#include "messages.h"

namespace qv::tds::detail {

namespace {

std::string stream_text(Cursor& c, std::size_t units) {
  if (units == 0) return {};
  std::uint16_t buf[256];
  std::vector<std::uint16_t> big;
  std::uint16_t* u = buf;
  if (units > 256) {
    big.resize(units);
    u = big.data();
  }
  for (std::size_t i = 0; i < units; ++i) u[i] = c.u16();
  std::string out;
  if (!utf16_units_to_utf8(u, units, out)) fail(TdsError::io(IoKind::InvalidData, msg::kInvalidUTF16Data));
  return out;
}

}  // namespace

std::string read_b_varchar(Cursor& c) { return stream_text(c, c.u8()); }
std::string read_us_varchar(Cursor& c) { return stream_text(c, c.u16()); }

TypeInfo decode_type_info(Cursor& c) {
  std::uint8_t code = c.u8();
  if (auto f = fixed_len_type_of(code)) return TypeInfo::fixed_len(*f);
  auto v = var_len_type_of(code);
  if (!v) fail_protocol(msg::kInvalidUnsupportedColumnType + std::to_string(code));
  switch (*v) {
    case VarLenType::Guid:
    case VarLenType::Intn:
    case VarLenType::Bitn:
    case VarLenType::Floatn:
    case VarLenType::Money:
    case VarLenType::Datetimen: return TypeInfo::var_len(*v, c.u8());
    case VarLenType::Decimaln:
    case VarLenType::Numericn: {
      std::uint8_t len = c.u8();
      std::uint8_t p = c.u8();
      std::uint8_t s = c.u8();
      if (p > 38 || s > p)
        fail_protocol(msg::kDecimalNumericInvalidPrecision + std::to_string(p) + " / scale " + std::to_string(s));
      return TypeInfo::precision_scale(*v, len, p, s);
    }
    case VarLenType::Daten: return TypeInfo::var_len(*v, 3);
    case VarLenType::Timen:
    case VarLenType::Datetime2:
    case VarLenType::DatetimeOffsetn: return TypeInfo::var_len(*v, c.u8());
    case VarLenType::BigVarBin:
    case VarLenType::BigBinary: return TypeInfo::var_len(*v, c.u16());
    case VarLenType::BigVarChar:
    case VarLenType::BigChar:
    case VarLenType::NVarchar:
    case VarLenType::NChar: {
      std::uint16_t len = c.u16();
      Collation col;
      col.info = c.u32();
      col.sort_id = c.u8();
      return TypeInfo::var_len(*v, len, col);
    }
    case VarLenType::Image:
    case VarLenType::SSVariant: return TypeInfo::var_len(*v, c.u32());
    case VarLenType::Text:
    case VarLenType::NText: {
      std::uint32_t len = c.u32();
      Collation col;
      col.info = c.u32();
      col.sort_id = c.u8();
      return TypeInfo::var_len(*v, len, col);
    }
    case VarLenType::Udt: {
      TypeInfo t;
      t.kind = TypeInfo::Kind::Udt;
      t.udt.max_byte_size = c.u16();
      t.udt.db_name = read_b_varchar(c);
      t.udt.schema_name = read_b_varchar(c);
      t.udt.type_name = read_b_varchar(c);
      t.udt.assembly_qualified_name = read_us_varchar(c);
      return t;
    }
    case VarLenType::Xml: {
      std::uint8_t flag = c.u8();
      if (flag != 1) return TypeInfo::xml();
      auto s = std::make_shared<XmlSchema>();
      s->db_name = read_b_varchar(c);
      s->owner = read_b_varchar(c);
      s->collection = read_us_varchar(c);
      return TypeInfo::xml(std::move(s));
    }
  }
  fail_protocol(msg::kInvalidUnsupportedColumnType + std::to_string(code));
}

BaseMetaDataColumn decode_base_column(Cursor& c) {
  BaseMetaDataColumn b;
  c.skip(4);
  b.flags = static_cast<std::uint16_t>(c.u16() & kColumnFlagMask);
  b.ty = decode_type_info(c);
  if (b.ty.kind == TypeInfo::Kind::VarLenSized &&
      (b.ty.var.type == VarLenType::Text || b.ty.var.type == VarLenType::NText || b.ty.var.type == VarLenType::Image)) {
    std::uint8_t parts = c.u8();
    for (std::uint8_t i = 0; i < parts; ++i) (void)read_us_varchar(c);
  }
  return b;
}

std::shared_ptr<TokenColMetaData> decode_col_metadata(Cursor& c) {
  auto meta = std::make_shared<TokenColMetaData>();
  std::uint16_t count = c.u16();
  if (count == 0xFFFF) return meta;
  meta->columns.reserve(std::min<std::size_t>(count, 8192));
  for (std::uint32_t i = 0; i < count; ++i) {
    MetaDataColumn col;
    col.base = decode_base_column(c);
    col.col_name = read_b_varchar(c);
    meta->columns.push_back(std::move(col));
  }
  return meta;
}

namespace {

// Reads `n` bytes of text data and decodes it; dry mode skips.
std::optional<Bytes> decode_plp(Cursor& c, std::uint64_t declared) {
  if (declared < 0xFFFF) {
    std::uint16_t len = c.u16();
    if (len == 0xFFFF) return std::nullopt;
    Bytes b;
    c.take_chunked(b, len);
    return b;
  }
  std::uint64_t total = c.u64();
  if (total == 0xFFFFFFFFFFFFFFFFull) return std::nullopt;
  Bytes b;
  if (!c.dry() && total != 0xFFFFFFFFFFFFFFFEull) b.reserve(std::min<std::uint64_t>(total, 8192));
  std::uint64_t held = 0;
  for (;;) {
    std::uint32_t chunk = c.u32();
    if (chunk == 0) return b;
    if (held + chunk > 2147483647ull) fail_protocol(msg::kPLPValueExceedsMaximum);
    c.take_chunked(b, chunk);
    held += chunk;
  }
}

ColumnValue decode_money(Cursor& c, std::uint8_t len) {
  switch (len) {
    case 0: return ColumnValue::null(ValueKind::F64);
    case 4: {
      auto v = static_cast<std::int32_t>(c.u32());
      return ColumnValue::of<ValueKind::F64>(static_cast<double>(v) / 10000.0);
    }
    case 8: {
      auto hi = static_cast<std::int32_t>(c.u32());
      std::uint32_t lo = c.u32();
      std::int64_t units =
          static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(hi)) << 32) | lo);
      return ColumnValue::of<ValueKind::F64>(static_cast<double>(units) / 10000.0);
    }
    default: fail_protocol(msg::kMoneyLength + std::to_string(len) + msg::kInvalid);
  }
}

ColumnValue decode_datetimen(Cursor& c, std::uint8_t len, std::uint64_t declared) {
  if (len == 8) {
    DateTime d;
    d.days = static_cast<std::int32_t>(c.u32());
    d.seconds_fragments = c.u32();
    return ColumnValue::of<ValueKind::DateTime>(d);
  }
  if (len == 4) {
    SmallDateTime d;
    d.days = c.u16();
    d.seconds_fragments = c.u16();
    return ColumnValue::of<ValueKind::SmallDateTime>(d);
  }
  if (len == 0 && declared == 8) return ColumnValue::null(ValueKind::DateTime);
  if (len == 0 && declared == 4) return ColumnValue::null(ValueKind::SmallDateTime);
  fail_protocol(msg::kDatetimenLength + std::to_string(declared) + msg::kInvalid);
}

}  // namespace

Date read_date(Cursor& c) { return Date{static_cast<std::uint32_t>(c.uint_n(3))}; }

Time read_time(Cursor& c, std::uint8_t scale, std::size_t n) {
  std::size_t want = scale <= 2 ? 3 : scale <= 4 ? 4 : scale <= 7 ? 5 : 0;
  if (want == 0 || want != n) fail_protocol(msg::kTimenInvalidLength + std::to_string(scale));
  return Time{c.uint_n(n), scale};
}

DateTime2 read_datetime2(Cursor& c, std::uint8_t scale, std::size_t time_len) {
  DateTime2 d;
  d.time = read_time(c, scale, time_len);
  d.date = read_date(c);
  return d;
}

DateTimeOffset read_datetimeoffset(Cursor& c, std::uint8_t scale, std::size_t time_len) {
  DateTimeOffset d;
  d.datetime2 = read_datetime2(c, scale, time_len);
  d.offset = static_cast<std::int16_t>(c.u16());
  return d;
}

Guid read_guid(Cursor& c) {
  std::uint8_t w[16];
  c.take(w, 16);
  Guid g;
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) g.bytes[i] = w[order[i]];
  return g;
}

ColumnValue decode_fixed_len_value(Cursor& c, FixedLenType t) {
  switch (t) {
    case FixedLenType::Null: return ColumnValue::null(ValueKind::I32);
    case FixedLenType::Int1: return ColumnValue::of<ValueKind::U8>(c.u8());
    case FixedLenType::Bit: return ColumnValue::of<ValueKind::Bit>(c.u8() != 0);
    case FixedLenType::Int2: return ColumnValue::of<ValueKind::I16>(static_cast<std::int16_t>(c.u16()));
    case FixedLenType::Int4: return ColumnValue::of<ValueKind::I32>(static_cast<std::int32_t>(c.u32()));
    case FixedLenType::Datetime4: return decode_datetimen(c, 4, 4);
    case FixedLenType::Float4: {
      std::uint32_t b = c.u32();
      float f;
      std::memcpy(&f, &b, 4);
      return ColumnValue::of<ValueKind::F32>(f);
    }
    case FixedLenType::Money: return decode_money(c, 8);
    case FixedLenType::Datetime: return decode_datetimen(c, 8, 8);
    case FixedLenType::Float8: {
      std::uint64_t b = c.u64();
      double f;
      std::memcpy(&f, &b, 8);
      return ColumnValue::of<ValueKind::F64>(f);
    }
    case FixedLenType::Money4: return decode_money(c, 4);
    case FixedLenType::Int8: return ColumnValue::of<ValueKind::I64>(static_cast<std::int64_t>(c.u64()));
  }
  fail_protocol(msg::kInvalidFixedLengthType);
}

namespace {

ColumnValue decode_decimal(Cursor& c, std::uint8_t scale) {
  std::uint8_t len = c.u8();
  if (len == 0) return ColumnValue::null(ValueKind::Numeric);
  std::uint8_t sign = c.u8();
  if (sign > 1) fail_protocol(msg::kDecimalInvalidSign);
  if (len != 5 && len != 9 && len != 13 && len != 17)
    fail_protocol(msg::kDecimalNumericInvalidLength + std::to_string(len) + " received");
  std::uint8_t m[16] = {};
  c.take(m, len - 1);
  unsigned __int128 mag = 0;
  for (int i = len - 2; i >= 0; --i) mag = (mag << 8) | m[i];
  if (len == 17 && (m[15] & 0x80)) fail_protocol(msg::kDecimalNumericMagnitudeExceeds);
  Numeric n;
  n.value = sign == 0 ? -static_cast<__int128>(mag) : static_cast<__int128>(mag);
  n.scale = scale;
  return ColumnValue::of<ValueKind::Numeric>(n);
}

ColumnValue string_cell(Cursor& c, VarLenType type, std::uint64_t declared, const std::optional<Collation>& col) {
  bool unicode = type == VarLenType::NVarchar || type == VarLenType::NChar;
  if (unicode && declared < 0xFFFF && !c.dry()) {
    // The common short cell: decoded straight from the payload buffer.
    std::uint16_t len = c.u16();
    if (len == 0xFFFF) return ColumnValue::null(ValueKind::String);
    if (const std::uint8_t* p = c.contiguous(len)) {
      if (len % 2 != 0) fail_protocol(msg::kNvarcharInvalidPlpLength);
      auto text = utf16le_to_utf8(p, len);
      if (!text) fail_protocol(msg::kNvarcharInvalidUTF16);
      return ColumnValue::of<ValueKind::String>(std::move(*text));
    }
    Bytes b;
    c.take_chunked(b, len);
    if (len % 2 != 0) fail_protocol(msg::kNvarcharInvalidPlpLength);
    auto text = utf16le_to_utf8(b.data(), b.size());
    if (!text) fail_protocol(msg::kNvarcharInvalidUTF16);
    return ColumnValue::of<ValueKind::String>(std::move(*text));
  }
  auto bytes = decode_plp(c, declared);
  if (!bytes) return ColumnValue::null(ValueKind::String);
  if (c.dry()) return ColumnValue::of<ValueKind::String>(std::string());
  if (type == VarLenType::BigVarChar || type == VarLenType::BigChar) {
    if (!col) fail_protocol(msg::kStringColumnMissingCollation);
    auto enc = encoding_for_collation(col->info, col->sort_id);
    if (!enc) fail(enc.error());
    auto text = decode_text(*enc, bytes->data(), bytes->size());
    if (!text) fail(TdsError::encoding(msg::kInvalidSequence));
    return ColumnValue::of<ValueKind::String>(std::move(*text));
  }
  if (bytes->size() % 2 != 0) fail_protocol(msg::kNvarcharInvalidPlpLength);
  auto text = utf16le_to_utf8(bytes->data(), bytes->size());
  if (!text) fail_protocol(msg::kNvarcharInvalidUTF16);
  return ColumnValue::of<ValueKind::String>(std::move(*text));
}

ColumnValue decode_text_cell(Cursor& c, const std::optional<Collation>& col) {
  std::uint8_t ptr = c.u8();
  if (ptr == 0) return ColumnValue::null(ValueKind::String);
  c.skip(ptr);
  c.skip(8);
  if (col) {
    auto enc = encoding_for_collation(col->info, col->sort_id);
    if (!enc) fail(enc.error());
    std::uint32_t len = c.u32();
    Bytes b;
    c.take_chunked(b, len);
    if (c.dry()) return ColumnValue::of<ValueKind::String>(std::string());
    auto text = decode_text(*enc, b.data(), b.size());
    if (!text) fail(TdsError::encoding(msg::kInvalidSequence));
    return ColumnValue::of<ValueKind::String>(std::move(*text));
  }
  std::uint32_t len = c.u32();
  if (len % 2 != 0) fail_protocol(msg::kNtextOddByteLength + std::to_string(len) + msg::kInvalid);
  Bytes b;
  c.take_chunked(b, len);
  if (c.dry()) return ColumnValue::of<ValueKind::String>(std::string());
  auto text = utf16le_to_utf8(b.data(), b.size());
  if (!text) fail(TdsError::utf16());
  return ColumnValue::of<ValueKind::String>(std::move(*text));
}

std::string hex2(std::uint8_t b) {
  const char* d = "0123456789abcdef";
  return {d[b >> 4], d[b & 15]};
}

void check_count(std::size_t want, std::size_t got) {
  if (want != got)
    fail_protocol(msg::kSqlVariantExpected + std::to_string(want) + msg::kPropertyByteGot + std::to_string(got));
}
void check_len(std::size_t want, std::size_t got) {
  if (want != got) fail_protocol(msg::kSqlVariantExpectedValue + std::to_string(want) + ", got " + std::to_string(got));
}

ColumnValue decode_variant(Cursor& c) {
  std::uint32_t t = c.u32();
  if (t == 0) return ColumnValue::null(ValueKind::String);
  if (t == 1) fail_protocol(msg::kSqlVariantInvalidTotal);
  std::uint8_t base = c.u8();
  std::uint8_t p = c.u8();
  if (t < static_cast<std::uint32_t>(p) + 2)
    fail_protocol(msg::kSqlVariantTotalLength + std::to_string(t) + msg::kTooSmall + std::to_string(p) +
                  msg::kPropertyBytes);
  std::size_t v = t - 2 - p;
  if (v > 8000) fail_protocol(msg::kSqlVariantValueLength + std::to_string(v) + msg::kExceedsMaximum);
  if (auto f = fixed_len_type_of(base)) {
    if (p != 0)
      fail_protocol(std::string(msg::kSqlVariantFixedBase) + fixed_len_type_name(*f) + msg::kMustNotCarryProperty);
    return decode_fixed_len_value(c, *f);
  }
  auto vt = var_len_type_of(base);
  if (!vt) fail_protocol(msg::kSqlVariantUnknownBase + hex2(base));
  switch (*vt) {
    case VarLenType::Guid:
      check_count(0, p);
      check_len(16, v);
      return ColumnValue::of<ValueKind::Guid>(read_guid(c));
    case VarLenType::Daten:
      check_count(0, p);
      check_len(3, v);
      return ColumnValue::of<ValueKind::Date>(read_date(c));
    case VarLenType::Timen: {
      check_count(1, p);
      std::uint8_t scale = c.u8();
      return ColumnValue::of<ValueKind::Time>(read_time(c, scale, v));
    }
    case VarLenType::Datetime2: {
      check_count(1, p);
      std::uint8_t scale = c.u8();
      if (v < 3) fail_protocol(msg::kSqlVariantDatetime2Value);
      return ColumnValue::of<ValueKind::DateTime2>(read_datetime2(c, scale, v - 3));
    }
    case VarLenType::DatetimeOffsetn: {
      check_count(1, p);
      std::uint8_t scale = c.u8();
      if (v < 5) fail_protocol(msg::kSqlVariantDatetimeoffsetValue);
      if (v - 5 >= 256) fail_protocol(msg::kSqlVariantDatetimeoffsetTime);
      return ColumnValue::of<ValueKind::DateTimeOffset>(read_datetimeoffset(c, scale, v - 5));
    }
    case VarLenType::Decimaln:
    case VarLenType::Numericn: {
      check_count(2, p);
      (void)c.u8();
      std::uint8_t s = c.u8();
      if (v == 0) fail_protocol(msg::kSqlVariantEmptyNumeric);
      if (s > 38) fail_protocol(msg::kSqlVariantInvalidNumeric + std::to_string(s));
      std::uint8_t sign = c.u8();
      if (sign > 1) fail_protocol(msg::kSqlVariantInvalidNumericSign);
      Bytes m;
      c.take_chunked(m, v - 1);
      std::size_t ml = v - 1;
      if (ml != 4 && ml != 8 && ml != 12 && ml != 16)
        fail_protocol(msg::kSqlVariantInvalidNumericMagnitude + std::to_string(ml));
      if (c.dry()) return ColumnValue::null(ValueKind::Numeric);
      if (ml == 16 && (m[15] & 0x80)) fail_protocol(msg::kSqlVariantNumericMagnitude);
      unsigned __int128 mag = 0;
      for (std::size_t i = ml; i-- > 0;) mag = (mag << 8) | m[i];
      Numeric n;
      n.value = sign == 0 ? -static_cast<__int128>(mag) : static_cast<__int128>(mag);
      n.scale = s;
      return ColumnValue::of<ValueKind::Numeric>(n);
    }
    case VarLenType::BigVarBin:
    case VarLenType::BigBinary: {
      check_count(2, p);
      c.skip(2);
      Bytes b;
      c.take_chunked(b, v);
      return ColumnValue::of<ValueKind::Binary>(std::move(b));
    }
    case VarLenType::BigVarChar:
    case VarLenType::BigChar: {
      check_count(7, p);
      Collation col;
      col.info = c.u32();
      col.sort_id = c.u8();
      c.skip(2);
      Bytes b;
      c.take_chunked(b, v);
      if (c.dry()) return ColumnValue::of<ValueKind::String>(std::string());
      auto enc = encoding_for_collation(col.info, col.sort_id);
      if (!enc) fail(enc.error());
      auto text = decode_text(*enc, b.data(), b.size());
      if (!text) fail(TdsError::encoding(msg::kSqlVariantInvalidSequence));
      return ColumnValue::of<ValueKind::String>(std::move(*text));
    }
    case VarLenType::NVarchar:
    case VarLenType::NChar: {
      check_count(7, p);
      c.skip(5);
      c.skip(2);
      Bytes b;
      c.take_chunked(b, v);
      if (v % 2 != 0) fail_protocol(msg::kSqlVariantInvalidNchar);
      if (c.dry()) return ColumnValue::of<ValueKind::String>(std::string());
      auto text = utf16le_to_utf8(b.data(), b.size());
      if (!text) fail(TdsError::utf16());
      return ColumnValue::of<ValueKind::String>(std::move(*text));
    }
    default: fail_protocol(std::string(msg::kSqlVariantUnsupportedBase) + var_len_type_name(*vt));
  }
}

ColumnValue decode_var_len_value(Cursor& c, const VarLenContext& ctx) {
  switch (ctx.type) {
    case VarLenType::Intn: {
      std::uint8_t len = c.u8();
      switch (len) {
        case 0:
          return ColumnValue::null(ctx.len == 4   ? ValueKind::I32
                                   : ctx.len == 2 ? ValueKind::I16
                                   : ctx.len == 1 ? ValueKind::U8
                                                  : ValueKind::I64);
        case 1: return ColumnValue::of<ValueKind::U8>(c.u8());
        case 2: return ColumnValue::of<ValueKind::I16>(static_cast<std::int16_t>(c.u16()));
        case 4: return ColumnValue::of<ValueKind::I32>(static_cast<std::int32_t>(c.u32()));
        case 8: return ColumnValue::of<ValueKind::I64>(static_cast<std::int64_t>(c.u64()));
        default: fail_protocol(msg::kIntnLength + std::to_string(len) + msg::kInvalid);
      }
    }
    case VarLenType::Bitn: {
      std::uint8_t len = c.u8();
      if (len == 0) return ColumnValue::null(ValueKind::Bit);
      if (len != 1) fail_protocol(msg::kBitnLength + std::to_string(len) + msg::kInvalid);
      return ColumnValue::of<ValueKind::Bit>(c.u8() != 0);
    }
    case VarLenType::Floatn: {
      std::uint8_t len = c.u8();
      if (len == 0) return ColumnValue::null(ctx.len == 4 ? ValueKind::F32 : ValueKind::F64);
      if (len == 4) return decode_fixed_len_value(c, FixedLenType::Float4);
      if (len == 8) return decode_fixed_len_value(c, FixedLenType::Float8);
      fail_protocol(msg::kFloatnLength + std::to_string(len) + msg::kInvalid);
    }
    case VarLenType::Guid: {
      std::uint8_t len = c.u8();
      if (len == 0) return ColumnValue::null(ValueKind::Guid);
      if (len != 16) fail_protocol(msg::kGuidLength + std::to_string(len) + msg::kInvalid);
      return ColumnValue::of<ValueKind::Guid>(read_guid(c));
    }
    case VarLenType::Money: return decode_money(c, c.u8());
    case VarLenType::Datetimen: return decode_datetimen(c, c.u8(), ctx.len);
    case VarLenType::Daten: {
      std::uint8_t len = c.u8();
      if (len == 0) return ColumnValue::null(ValueKind::Date);
      if (len != 3) fail_protocol(msg::kDatenLength + std::to_string(len) + msg::kInvalid);
      return ColumnValue::of<ValueKind::Date>(read_date(c));
    }
    case VarLenType::Timen: {
      std::uint8_t len = c.u8();
      if (len == 0) return ColumnValue::null(ValueKind::Time);
      if (len < 3 || len > 5) fail_protocol(msg::kTimenInvalidValueLength + std::to_string(len));
      return ColumnValue::of<ValueKind::Time>(read_time(c, static_cast<std::uint8_t>(ctx.len), len));
    }
    case VarLenType::Datetime2: {
      std::uint8_t len = c.u8();
      if (len == 0) return ColumnValue::null(ValueKind::DateTime2);
      if (len < 3) fail_protocol(msg::kDatetime2InvalidValueLength + std::to_string(len));
      return ColumnValue::of<ValueKind::DateTime2>(read_datetime2(c, static_cast<std::uint8_t>(ctx.len), len - 3));
    }
    case VarLenType::DatetimeOffsetn: {
      std::uint8_t len = c.u8();
      if (len == 0) return ColumnValue::null(ValueKind::DateTimeOffset);
      if (len < 5) fail_protocol(msg::kDatetimeoffsetInvalidValueLength + std::to_string(len));
      return ColumnValue::of<ValueKind::DateTimeOffset>(
          read_datetimeoffset(c, static_cast<std::uint8_t>(ctx.len), len - 5));
    }
    case VarLenType::BigVarBin:
    case VarLenType::BigBinary: {
      auto b = decode_plp(c, ctx.len);
      return b ? ColumnValue::of<ValueKind::Binary>(std::move(*b)) : ColumnValue::null(ValueKind::Binary);
    }
    case VarLenType::BigVarChar:
    case VarLenType::BigChar:
    case VarLenType::NVarchar:
    case VarLenType::NChar: return string_cell(c, ctx.type, ctx.len, ctx.collation);
    case VarLenType::Text:
      return decode_text_cell(c, ctx.collation ? ctx.collation : std::optional<Collation>(Collation{}));
    case VarLenType::NText: return decode_text_cell(c, std::nullopt);
    case VarLenType::Image: {
      std::uint8_t ptr = c.u8();
      if (ptr == 0) return ColumnValue::null(ValueKind::Binary);
      c.skip(ptr);
      c.skip(8);
      std::uint32_t len = c.u32();
      Bytes b;
      c.take_chunked(b, len);
      return ColumnValue::of<ValueKind::Binary>(std::move(b));
    }
    case VarLenType::SSVariant: return decode_variant(c);
    case VarLenType::Decimaln:
    case VarLenType::Numericn:
    case VarLenType::Udt:
    case VarLenType::Xml: break;
  }
  fail_protocol(std::string(msg::kUnsupportedColumnType) + var_len_type_name(ctx.type));
}

}  // namespace

ColumnValue decode_column_value(Cursor& c, const TypeInfo& t) {
  switch (t.kind) {
    case TypeInfo::Kind::FixedLen: return decode_fixed_len_value(c, t.fixed);
    case TypeInfo::Kind::VarLenSized: return decode_var_len_value(c, t.var);
    case TypeInfo::Kind::VarLenSizedPrecision:
      if (t.var.type != VarLenType::Decimaln && t.var.type != VarLenType::Numericn)
        fail_protocol(std::string("unexpected type ") + var_len_type_name(t.var.type) +
                      " for a precision/scale-typed column");
      return decode_decimal(c, t.scale);
    case TypeInfo::Kind::Xml: {
      auto bytes = decode_plp(c, t.size);
      if (!bytes) return ColumnValue::null(ValueKind::Xml);
      if (c.dry()) return ColumnValue::of<ValueKind::Xml>(XmlData{});
      if (bytes->size() % 2 != 0) fail_protocol(msg::kNvarcharInvalidPlpLength);
      auto text = utf16le_to_utf8(bytes->data(), bytes->size());
      if (!text) fail_protocol(msg::kNvarcharInvalidUTF16);
      return ColumnValue::of<ValueKind::Xml>(XmlData{std::move(*text), t.schema});
    }
    case TypeInfo::Kind::Udt: {
      auto b = decode_plp(c, 0xFFFFFFFFull);
      return b ? ColumnValue::of<ValueKind::Binary>(std::move(*b)) : ColumnValue::null(ValueKind::Binary);
    }
  }
  fail_protocol(msg::kInvalidTypeInformation);
}

void decode_column_value_into(Cursor& c, const TypeInfo& t, ColumnValue& into) {
  const bool short_unicode = t.kind == TypeInfo::Kind::VarLenSized &&
                             (t.var.type == VarLenType::NVarchar || t.var.type == VarLenType::NChar) &&
                             t.var.len < 0xFFFF && !c.dry();
  if (!short_unicode) {
    into = decode_column_value(c, t);
    return;
  }
  constexpr std::size_t kString = static_cast<std::size_t>(ValueKind::String) + 1;
  std::uint16_t len = c.u16();
  if (len == 0xFFFF) {
    into = ColumnValue::null(ValueKind::String);
    return;
  }
  if (len % 2 != 0) fail_protocol(msg::kNvarcharInvalidPlpLength);
  into.kind = ValueKind::String;
  std::string* text = std::get_if<kString>(&into.payload);
  if (!text) text = &into.payload.emplace<kString>();
  text->clear();
  bool ok;
  if (const std::uint8_t* p = c.contiguous(len)) {
    ok = append_utf16le_as_utf8(p, len, *text);
  } else {
    Bytes b;
    c.take_chunked(b, len);
    ok = append_utf16le_as_utf8(b.data(), b.size(), *text);
  }
  if (!ok) fail_protocol(msg::kNvarcharInvalidUTF16);
}

ColumnValue null_cell(const TypeInfo& t) {
  switch (t.kind) {
    case TypeInfo::Kind::FixedLen:
      switch (t.fixed) {
        case FixedLenType::Int1: return ColumnValue::null(ValueKind::U8);
        case FixedLenType::Int2: return ColumnValue::null(ValueKind::I16);
        case FixedLenType::Int4:
        case FixedLenType::Null: return ColumnValue::null(ValueKind::I32);
        case FixedLenType::Int8: return ColumnValue::null(ValueKind::I64);
        case FixedLenType::Float4: return ColumnValue::null(ValueKind::F32);
        case FixedLenType::Float8:
        case FixedLenType::Money:
        case FixedLenType::Money4: return ColumnValue::null(ValueKind::F64);
        case FixedLenType::Bit: return ColumnValue::null(ValueKind::Bit);
        case FixedLenType::Datetime4: return ColumnValue::null(ValueKind::SmallDateTime);
        case FixedLenType::Datetime: return ColumnValue::null(ValueKind::DateTime);
      }
      break;
    case TypeInfo::Kind::VarLenSized:
      switch (t.var.type) {
        case VarLenType::Intn:
          return ColumnValue::null(t.var.len == 1   ? ValueKind::U8
                                   : t.var.len == 2 ? ValueKind::I16
                                   : t.var.len == 4 ? ValueKind::I32
                                                    : ValueKind::I64);
        case VarLenType::Floatn: return ColumnValue::null(t.var.len == 4 ? ValueKind::F32 : ValueKind::F64);
        case VarLenType::Money: return ColumnValue::null(ValueKind::F64);
        case VarLenType::Bitn: return ColumnValue::null(ValueKind::Bit);
        case VarLenType::Datetimen:
          return ColumnValue::null(t.var.len == 4 ? ValueKind::SmallDateTime : ValueKind::DateTime);
        case VarLenType::Daten: return ColumnValue::null(ValueKind::Date);
        case VarLenType::Timen: return ColumnValue::null(ValueKind::Time);
        case VarLenType::Datetime2: return ColumnValue::null(ValueKind::DateTime2);
        case VarLenType::DatetimeOffsetn: return ColumnValue::null(ValueKind::DateTimeOffset);
        case VarLenType::Guid: return ColumnValue::null(ValueKind::Guid);
        case VarLenType::Decimaln:
        case VarLenType::Numericn: return ColumnValue::null(ValueKind::Numeric);
        case VarLenType::BigVarChar:
        case VarLenType::BigChar:
        case VarLenType::NVarchar:
        case VarLenType::NChar:
        case VarLenType::Text:
        case VarLenType::NText:
        case VarLenType::SSVariant: return ColumnValue::null(ValueKind::String);
        case VarLenType::BigVarBin:
        case VarLenType::BigBinary:
        case VarLenType::Image:
        case VarLenType::Udt: return ColumnValue::null(ValueKind::Binary);
        case VarLenType::Xml: return ColumnValue::null(ValueKind::Xml);
      }
      break;
    case TypeInfo::Kind::VarLenSizedPrecision: return ColumnValue::null(ValueKind::Numeric);
    case TypeInfo::Kind::Xml: return ColumnValue::null(ValueKind::Xml);
    case TypeInfo::Kind::Udt: return ColumnValue::null(ValueKind::Binary);
  }
  return ColumnValue::null(ValueKind::I32);
}

}  // namespace qv::tds::detail
