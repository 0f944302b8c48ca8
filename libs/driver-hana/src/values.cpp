// Values of the result format: a null indicator or sentinel per type, the
// little-endian numbers, the decimal's 128-bit layout, length-prefixed
// character and byte values, and the LOB header with its first piece.
#include "qv/driver-hana/values.h"

#include <cstring>

#include "qv/core/text_util.h"
#include "messages.h"

namespace qv::hana {

namespace {

using u128 = unsigned __int128;
using i128 = __int128;

constexpr std::int32_t kDayDateNull = 3652062;
constexpr std::int32_t kSecondTimeNull = 86402;
constexpr std::int64_t kSecondDateNull = 315538070401LL;
constexpr std::int64_t kLongDateNull = 3155380704000000001LL;
constexpr int kDecimalBias = 6176;
constexpr std::uint8_t kDecimalNullByte = 0x70;

constexpr std::uint8_t kLobNull = 0x01;
constexpr std::uint8_t kLobLast = 0x04;

std::string digits_of(u128 v) {
  if (v == 0) return "0";
  std::string out;
  while (v) {
    out.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return std::string(out.rbegin(), out.rend());
}

Decimal fixed_decimal(i128 v, std::int16_t fraction) {
  Decimal d;
  d.negative = v < 0;
  u128 mag = d.negative ? static_cast<u128>(-(v + 1)) + 1 : static_cast<u128>(v);
  d.digits = digits_of(mag);
  d.scale = fraction;
  if (d.digits == "0") d.negative = false;
  return d;
}

// A signed little-endian integer of `n` bytes (up to 16).
i128 signed_le(std::string_view b) {
  u128 v = 0;
  for (std::size_t i = b.size(); i-- > 0;) v = (v << 8) | static_cast<std::uint8_t>(b[i]);
  if (!b.empty() && b.size() < 16 && (static_cast<std::uint8_t>(b.back()) & 0x80)) v |= ~u128{0} << (8 * b.size());
  return static_cast<i128>(v);
}

bool is_character(TypeCode t) {
  switch (t) {
    case TypeCode::Char:
    case TypeCode::VarChar:
    case TypeCode::NChar:
    case TypeCode::NVarChar:
    case TypeCode::String:
    case TypeCode::NString:
    case TypeCode::ShortText:
    case TypeCode::AlphaNum: return true;
    default: return false;
  }
}

bool is_binary(TypeCode t) {
  switch (t) {
    case TypeCode::Binary:
    case TypeCode::VarBinary:
    case TypeCode::BString:
    case TypeCode::Geometry:
    case TypeCode::Point: return true;
    default: return false;
  }
}

bool is_lob(TypeCode t) {
  return t == TypeCode::Clob || t == TypeCode::NClob || t == TypeCode::Blob || t == TypeCode::Text ||
         t == TypeCode::BinText;
}

std::string short_value(std::string_view what) {
  return std::string("the row ends inside a ") + std::string(what) + " value";
}

}  // namespace

std::optional<std::string> cesu8_to_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto cont = [&](std::size_t i) { return i < s.size() && (static_cast<std::uint8_t>(s[i]) & 0xC0) == 0x80; };
  std::size_t i = 0;
  auto put = [&](std::uint32_t cp) { text::append_utf8(out, static_cast<char32_t>(cp)); };
  auto three = [&](std::size_t at) -> std::optional<std::uint32_t> {
    auto b0 = static_cast<std::uint8_t>(s[at]);
    if ((b0 & 0xF0) != 0xE0 || !cont(at + 1) || !cont(at + 2)) return std::nullopt;
    std::uint32_t cp = ((b0 & 0x0Fu) << 12) | ((static_cast<std::uint8_t>(s[at + 1]) & 0x3Fu) << 6) |
                       (static_cast<std::uint8_t>(s[at + 2]) & 0x3Fu);
    if (cp < 0x800) return std::nullopt;
    return cp;
  };
  while (i < s.size()) {
    auto b0 = static_cast<std::uint8_t>(s[i]);
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      ++i;
    } else if ((b0 & 0xE0) == 0xC0) {
      if (b0 < 0xC2 || !cont(i + 1)) return std::nullopt;
      put(((b0 & 0x1Fu) << 6) | (static_cast<std::uint8_t>(s[i + 1]) & 0x3Fu));
      i += 2;
    } else if ((b0 & 0xF0) == 0xE0) {
      auto cp = three(i);
      if (!cp) return std::nullopt;
      if (*cp >= 0xD800 && *cp <= 0xDBFF) {
        // A high surrogate must be followed by a low one: the CESU-8 form
        // of a supplementary character.
        if (i + 3 >= s.size()) return std::nullopt;
        auto low = three(i + 3);
        if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
        put(0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00));
        i += 6;
      } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
        return std::nullopt;
      } else {
        put(*cp);
        i += 3;
      }
    } else if ((b0 & 0xF8) == 0xF0) {
      if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return std::nullopt;
      std::uint32_t cp = ((b0 & 0x07u) << 18) | ((static_cast<std::uint8_t>(s[i + 1]) & 0x3Fu) << 12) |
                         ((static_cast<std::uint8_t>(s[i + 2]) & 0x3Fu) << 6) |
                         (static_cast<std::uint8_t>(s[i + 3]) & 0x3Fu);
      if (cp < 0x10000 || cp > 0x10FFFF) return std::nullopt;
      put(cp);
      i += 4;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string utf8_to_cesu8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto b0 = static_cast<std::uint8_t>(s[i]);
    if ((b0 & 0xF8) == 0xF0 && i + 3 < s.size()) {
      std::uint32_t cp = ((b0 & 0x07u) << 18) | ((static_cast<std::uint8_t>(s[i + 1]) & 0x3Fu) << 12) |
                         ((static_cast<std::uint8_t>(s[i + 2]) & 0x3Fu) << 6) |
                         (static_cast<std::uint8_t>(s[i + 3]) & 0x3Fu);
      cp -= 0x10000;
      // Each half of the pair as three bytes of its own.
      for (std::uint32_t unit : {0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF)}) qv::text::append_utf8(out, unit);
      i += 4;
    } else {
      out.push_back(s[i]);
      ++i;
    }
  }
  return out;
}

namespace {

// A length indicator and its bytes; none for the null indicator.
Result<std::optional<std::string_view>, std::string> length_prefixed(Reader& in) {
  std::uint8_t first = in.u8();
  if (!in.ok()) return err(short_value("text"));
  std::int64_t n = 0;
  if (first == 255) return std::optional<std::string_view>();
  if (first < 246) n = first;
  else if (first == 246) n = in.i16();
  else if (first == 247) n = in.i32();
  else return err(std::string(driver::hana::msg::kValueLengthIndicator) + std::to_string(first) + msg::kNoLengthHas);
  if (!in.ok()) return err(short_value("text"));
  if (n < 0 || static_cast<std::uint64_t>(n) > in.remaining())
    return err(std::string(driver::hana::msg::kValueSays) + std::to_string(n) + msg::kBytesLongRowHolds +
               std::to_string(in.remaining()) + " more");
  return std::optional<std::string_view>(in.bytes(static_cast<std::size_t>(n)));
}

}  // namespace

Result<Value, std::string> read_value(Reader& in, TypeCode type, std::int16_t fraction) {
  auto indicated = [&]() { return in.u8() != 0; };
  switch (type) {
    case TypeCode::TinyInt: {
      if (!indicated()) return in.ok() ? Value{} : Result<Value, std::string>(err(short_value("TINYINT")));
      auto v = in.u8();
      if (!in.ok()) return err(short_value("TINYINT"));
      return Value(v);
    }
    case TypeCode::SmallInt: {
      if (!indicated()) return in.ok() ? Value{} : Result<Value, std::string>(err(short_value("SMALLINT")));
      auto v = in.i16();
      if (!in.ok()) return err(short_value("SMALLINT"));
      return Value(v);
    }
    case TypeCode::Int: {
      if (!indicated()) return in.ok() ? Value{} : Result<Value, std::string>(err(short_value("INT")));
      auto v = in.i32();
      if (!in.ok()) return err(short_value("INT"));
      return Value(v);
    }
    case TypeCode::BigInt: {
      if (!indicated()) return in.ok() ? Value{} : Result<Value, std::string>(err(short_value("BIGINT")));
      auto v = in.i64();
      if (!in.ok()) return err(short_value("BIGINT"));
      return Value(v);
    }
    case TypeCode::Decimal: {
      auto b = in.bytes(16);
      if (!in.ok()) return err(short_value("DECIMAL"));
      auto top = static_cast<std::uint8_t>(b[15]);
      if (top == kDecimalNullByte) return Value{};
      u128 raw = 0;
      for (int i = 15; i >= 0; --i) raw = (raw << 8) | static_cast<std::uint8_t>(b[static_cast<std::size_t>(i)]);
      u128 mantissa = raw & ((u128{1} << 113) - 1);
      int exponent = static_cast<int>((raw >> 113) & 0x3FFF) - kDecimalBias;
      Decimal d;
      d.negative = (top & 0x80) != 0;
      d.digits = digits_of(mantissa);
      d.scale = -exponent;
      if (d.digits == "0") d.negative = false;
      return Value(std::move(d));
    }
    case TypeCode::Fixed8:
    case TypeCode::Fixed12:
    case TypeCode::Fixed16: {
      std::size_t n = type == TypeCode::Fixed8 ? 8 : type == TypeCode::Fixed12 ? 12 : 16;
      if (!indicated()) return in.ok() ? Value{} : Result<Value, std::string>(err(short_value("FIXED")));
      auto b = in.bytes(n);
      if (!in.ok()) return err(short_value("FIXED"));
      return Value(fixed_decimal(signed_le(b), fraction));
    }
    case TypeCode::Real: {
      auto b = in.bytes(4);
      if (!in.ok()) return err(short_value("REAL"));
      if (b == std::string_view("\xff\xff\xff\xff", 4)) return Value{};
      std::uint32_t bits = static_cast<std::uint32_t>(signed_le(b));
      float f;
      std::memcpy(&f, &bits, 4);
      return Value(f);
    }
    case TypeCode::Double: {
      auto b = in.bytes(8);
      if (!in.ok()) return err(short_value("DOUBLE"));
      if (b == std::string_view("\xff\xff\xff\xff\xff\xff\xff\xff", 8)) return Value{};
      std::uint64_t bits = static_cast<std::uint64_t>(signed_le(b));
      double f;
      std::memcpy(&f, &bits, 8);
      return Value(f);
    }
    case TypeCode::Boolean: {
      auto v = in.u8();
      if (!in.ok()) return err(short_value("BOOLEAN"));
      if (v == 1) return Value{};
      return Value(v == 2);
    }
    case TypeCode::DayDate: {
      auto v = in.i32();
      if (!in.ok()) return err(short_value("DAYDATE"));
      if (v == kDayDateNull || v == 0) return Value{};
      // Below the first day: no date this type can hold.
      if (v < 0) return Value(Unreadable{});
      return Value(DayDate{v - 1});
    }
    case TypeCode::SecondTime: {
      auto v = in.i32();
      if (!in.ok()) return err(short_value("SECONDTIME"));
      if (v == kSecondTimeNull || v == 0) return Value{};
      // Below the first day: no date this type can hold.
      if (v < 0) return Value(Unreadable{});
      return Value(SecondTime{v - 1});
    }
    case TypeCode::SecondDate: {
      auto v = in.i64();
      if (!in.ok()) return err(short_value("SECONDDATE"));
      if (v == kSecondDateNull || v == 0) return Value{};
      // Below the first day: no date this type can hold.
      if (v < 0) return Value(Unreadable{});
      return Value(SecondDate{v - 1});
    }
    case TypeCode::LongDate: {
      auto v = in.i64();
      if (!in.ok()) return err(short_value("LONGDATE"));
      if (v == kLongDateNull || v == 0) return Value{};
      // Below the first day: no date this type can hold.
      if (v < 0) return Value(Unreadable{});
      return Value(LongDate{v - 1});
    }
    case TypeCode::BLocator: return err(std::string(driver::hana::msg::kColumnTypeBLOCATORCannot));
    default: break;
  }
  if (is_character(type) || is_binary(type)) {
    auto b = length_prefixed(in);
    if (!b) return err(b.error());
    if (!*b) return Value{};
    if (is_binary(type)) return Value(Bytes{std::string(**b)});
    if (auto text = cesu8_to_utf8(**b)) return Value(Text{std::move(*text)});
    return Value(CharBytes{std::string(**b)});
  }
  if (is_lob(type)) {
    Lob lob;
    lob.type = static_cast<TypeCode>(in.u8());
    auto options = in.u8();
    if (!in.ok()) return err(short_value("LOB"));
    if (options & kLobNull) return Value{};
    in.skip(2);
    lob.char_length = in.i64();
    lob.byte_length = in.i64();
    lob.locator = static_cast<std::uint64_t>(in.i64());
    std::int32_t n = in.i32();
    if (!in.ok() || n < 0 || static_cast<std::uint64_t>(n) > in.remaining()) return err(short_value("LOB"));
    lob.first = std::string(in.bytes(static_cast<std::size_t>(n)));
    lob.last = (options & kLobLast) != 0;
    lob.type = type;
    return Value(std::move(lob));
  }
  return err(std::string(driver::hana::msg::kColumnTypeCode) + std::to_string(static_cast<int>(type)) +
             msg::kTypeClientDoesNot);
}

std::string encode_decimal(const Decimal& d) {
  u128 mantissa = 0;
  for (char c : d.digits) mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
  u128 raw = mantissa | (static_cast<u128>(static_cast<unsigned>(-d.scale + kDecimalBias) & 0x3FFF) << 113);
  if (d.negative) raw |= u128{1} << 127;
  std::string out(16, '\0');
  for (int i = 0; i < 16; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<char>(static_cast<std::uint8_t>(raw >> (8 * i)));
  return out;
}

std::string encode_lob(const Lob& lob) {
  Writer w;
  w.u8(static_cast<std::uint8_t>(lob.type));
  w.u8(static_cast<std::uint8_t>(0x02 | (lob.last ? kLobLast : 0)));
  w.i16(0);
  w.i64(lob.char_length);
  w.i64(lob.byte_length);
  w.i64(static_cast<std::int64_t>(lob.locator));
  w.i32(static_cast<std::int32_t>(lob.first.size()));
  w.bytes(lob.first);
  return w.take();
}

std::string null_value(TypeCode type) {
  Writer w;
  switch (type) {
    case TypeCode::TinyInt:
    case TypeCode::SmallInt:
    case TypeCode::Int:
    case TypeCode::BigInt:
    case TypeCode::Fixed8:
    case TypeCode::Fixed12:
    case TypeCode::Fixed16: w.u8(0); break;
    case TypeCode::Decimal:
      w.bytes(std::string(15, '\0'));
      w.u8(kDecimalNullByte);
      break;
    case TypeCode::Real: w.bytes(std::string(4, '\xff')); break;
    case TypeCode::Double: w.bytes(std::string(8, '\xff')); break;
    case TypeCode::Boolean: w.u8(1); break;
    case TypeCode::DayDate: w.i32(kDayDateNull); break;
    case TypeCode::SecondTime: w.i32(kSecondTimeNull); break;
    case TypeCode::SecondDate: w.i64(kSecondDateNull); break;
    case TypeCode::LongDate: w.i64(kLongDateNull); break;
    default:
      if (is_lob(type)) {
        w.u8(static_cast<std::uint8_t>(type));
        w.u8(kLobNull);
      } else {
        w.u8(255);
      }
  }
  return w.take();
}

std::string encode_value(TypeCode type, const Value& v, std::int16_t fraction) {
  if (std::holds_alternative<std::monostate>(v)) return null_value(type);
  Writer w;
  auto as_i128 = [&]() -> i128 {
    if (auto* d = std::get_if<Decimal>(&v)) {
      i128 m = 0;
      for (char c : d->digits) m = m * 10 + (c - '0');
      for (int s = d->scale; s < fraction; ++s) m *= 10;
      return d->negative ? -m : m;
    }
    return 0;
  };
  switch (type) {
    case TypeCode::TinyInt:
      w.u8(1);
      w.u8(std::get<std::uint8_t>(v));
      break;
    case TypeCode::SmallInt:
      w.u8(1);
      w.i16(std::get<std::int16_t>(v));
      break;
    case TypeCode::Int:
      w.u8(1);
      w.i32(std::get<std::int32_t>(v));
      break;
    case TypeCode::BigInt:
      w.u8(1);
      w.i64(std::get<std::int64_t>(v));
      break;
    case TypeCode::Decimal: w.bytes(encode_decimal(std::get<Decimal>(v))); break;
    case TypeCode::Fixed8:
    case TypeCode::Fixed12:
    case TypeCode::Fixed16: {
      std::size_t n = type == TypeCode::Fixed8 ? 8 : type == TypeCode::Fixed12 ? 12 : 16;
      i128 m = as_i128();
      w.u8(1);
      for (std::size_t i = 0; i < n; ++i) w.u8(static_cast<std::uint8_t>(static_cast<u128>(m) >> (8 * i)));
      break;
    }
    case TypeCode::Real: {
      float f = std::get<float>(v);
      std::uint32_t bits;
      std::memcpy(&bits, &f, 4);
      w.i32(static_cast<std::int32_t>(bits));
      break;
    }
    case TypeCode::Double: {
      double f = std::get<double>(v);
      std::uint64_t bits;
      std::memcpy(&bits, &f, 8);
      w.i64(static_cast<std::int64_t>(bits));
      break;
    }
    case TypeCode::Boolean: w.u8(std::get<bool>(v) ? 2 : 0); break;
    case TypeCode::DayDate: w.i32(std::get<DayDate>(v).days + 1); break;
    case TypeCode::SecondTime: w.i32(std::get<SecondTime>(v).seconds + 1); break;
    case TypeCode::SecondDate: w.i64(std::get<SecondDate>(v).seconds + 1); break;
    case TypeCode::LongDate: w.i64(std::get<LongDate>(v).ticks + 1); break;
    default:
      if (auto* lob = std::get_if<Lob>(&v)) return encode_lob(*lob);
      if (auto* t = std::get_if<Text>(&v)) w.length_bytes(utf8_to_cesu8(t->utf8));
      else if (auto* b = std::get_if<Bytes>(&v)) w.length_bytes(b->raw);
      else if (auto* c = std::get_if<CharBytes>(&v)) w.length_bytes(c->raw);
  }
  return w.take();
}

void write_text_parameter(Writer& w, const std::optional<std::string>& text) {
  if (!text) {
    w.u8(static_cast<std::uint8_t>(TypeCode::NVarChar) | 0x80);
    return;
  }
  w.u8(static_cast<std::uint8_t>(TypeCode::NVarChar));
  w.length_bytes(utf8_to_cesu8(*text));
}

Result<std::optional<std::string>, std::string> read_text_parameter(Reader& in) {
  auto type = in.u8();
  if (!in.ok()) return err(std::string(driver::hana::msg::kParametersEndInsideValue));
  if (type == (static_cast<std::uint8_t>(TypeCode::NVarChar) | 0x80)) return std::optional<std::string>();
  if (type != static_cast<std::uint8_t>(TypeCode::NVarChar))
    return err(std::string(driver::hana::msg::kParameterType) + std::to_string(type) + msg::kWhereTextSent);
  auto b = length_prefixed(in);
  if (!b) return err(b.error());
  if (!*b) return std::optional<std::string>();
  auto text = cesu8_to_utf8(**b);
  if (!text) return err(std::string(driver::hana::msg::kTextParameterNotCESU));
  return std::optional<std::string>(std::move(*text));
}

}  // namespace qv::hana
