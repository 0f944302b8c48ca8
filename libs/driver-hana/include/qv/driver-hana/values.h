// The values of the HANA wire format: what a result set's cell decodes to,
// CESU-8, the encoders the fake peer and the parameters of a batch use, and
// each type's null sentinel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/core/result.h"
#include "qv/driver-hana/wire.h"

namespace qv::hana {

// A decimal as digits and a scale: value = (-1 if negative) digits * 10^-scale.
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading zeros; "0" for zero
  std::int32_t scale = 0;
  friend bool operator==(const Decimal&, const Decimal&) = default;
};

struct Text {
  std::string utf8;
  friend bool operator==(const Text&, const Text&) = default;
};
// Character bytes that are neither UTF-8 nor CESU-8.
struct CharBytes {
  std::string raw;
  friend bool operator==(const CharBytes&, const CharBytes&) = default;
};
struct Bytes {
  std::string raw;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};
// A large object: its first piece came with the row; the rest is read with
// READLOB by its locator.
struct Lob {
  TypeCode type = TypeCode::Blob;
  std::uint64_t locator = 0;
  std::int64_t char_length = 0;
  std::int64_t byte_length = 0;
  std::string first;  // bytes as sent (CESU-8 for character LOBs)
  bool last = false;  // the first piece is the whole content
  friend bool operator==(const Lob&, const Lob&) = default;
};
// 100-nanosecond units since 0001-01-01 00:00:00 (zero-based).
struct LongDate {
  std::int64_t ticks = 0;
  friend bool operator==(const LongDate&, const LongDate&) = default;
};
// Seconds since 0001-01-01 00:00:00 (zero-based).
struct SecondDate {
  std::int64_t seconds = 0;
  friend bool operator==(const SecondDate&, const SecondDate&) = default;
};
// Days since 0001-01-01 (zero-based).
struct DayDate {
  std::int32_t days = 0;
  friend bool operator==(const DayDate&, const DayDate&) = default;
};
struct SecondTime {
  std::int32_t seconds = 0;
  friend bool operator==(const SecondTime&, const SecondTime&) = default;
};
struct Unreadable {
  friend bool operator==(const Unreadable&, const Unreadable&) = default;
};

using Value =
    std::variant<std::monostate, std::uint8_t, std::int16_t, std::int32_t, std::int64_t, Decimal, float, double, bool,
                 Text, CharBytes, Bytes, Lob, LongDate, SecondDate, DayDate, SecondTime, Unreadable>;

// CESU-8 (supplementary characters as two three-byte surrogates) to UTF-8;
// none when the bytes are neither. Plain UTF-8 passes unchanged.
std::optional<std::string> cesu8_to_utf8(std::string_view bytes);
std::string utf8_to_cesu8(std::string_view utf8);

// One value of a result row in the column's type; `fraction` is the
// metadata's scale (FIXED8/12/16). Fails on a type this client cannot
// read in a row (BLOCATOR) and on short bytes.
Result<Value, std::string> read_value(Reader& in, TypeCode type, std::int16_t fraction);

// Encoders of the result format, one per value kind; null_value gives a
// type's null.
std::string encode_value(TypeCode type, const Value& v, std::int16_t fraction = 0);
std::string null_value(TypeCode type);
// The 16 bytes of a DECIMAL.
std::string encode_decimal(const Decimal& d);
std::string encode_lob(const Lob& lob);

// A text parameter of a batch row (NVARCHAR, CESU-8) or a NULL one.
void write_text_parameter(Writer& w, const std::optional<std::string>& text);
// Reads one parameter written that way (for the fake peer).
Result<std::optional<std::string>, std::string> read_text_parameter(Reader& in);

}  // namespace qv::hana
