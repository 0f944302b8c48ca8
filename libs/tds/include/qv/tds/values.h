// A typed TDS value: eighteen kinds, each with an optional payload whose
// absence is SQL NULL.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/core/result.h"

namespace qv::tds {

inline constexpr std::uint8_t kMaxNumericScale = 38;

// value x 10^-scale.
struct Numeric {
  __int128 value = 0;
  std::uint8_t scale = 0;
  bool operator==(const Numeric&) const = default;
};

struct Guid {
  std::array<std::uint8_t, 16> bytes{};  // RFC 4122 order
  bool operator==(const Guid&) const = default;
};

struct XmlSchema {
  std::string db_name;
  std::string owner;
  std::string collection;
  bool operator==(const XmlSchema&) const = default;
};

struct XmlData {
  std::string data;
  std::shared_ptr<const XmlSchema> schema;
  bool operator==(const XmlData& o) const {
    return data == o.data && (schema == o.schema || (schema && o.schema && *schema == *o.schema));
  }
};

struct DateTime {
  std::int32_t days = 0;
  std::uint32_t seconds_fragments = 0;  // 1/300 s
  bool operator==(const DateTime&) const = default;
};
struct SmallDateTime {
  std::uint16_t days = 0;
  std::uint16_t seconds_fragments = 0;  // minutes
  bool operator==(const SmallDateTime&) const = default;
};
struct Date {
  std::uint32_t days = 0;  // since 0001-01-01
  bool operator==(const Date&) const = default;
};
struct Time {
  std::uint64_t increments = 0;
  std::uint8_t scale = 0;
  bool operator==(const Time&) const = default;
};
struct DateTime2 {
  Date date;
  Time time;
  bool operator==(const DateTime2&) const = default;
};
struct DateTimeOffset {
  DateTime2 datetime2;
  std::int16_t offset = 0;  // minutes
  bool operator==(const DateTimeOffset&) const = default;
};

enum class ValueKind : std::uint8_t {
  U8,
  I16,
  I32,
  I64,
  F32,
  F64,
  Bit,
  String,
  Guid,
  Binary,
  Numeric,
  Xml,
  DateTime,
  SmallDateTime,
  Time,
  Date,
  DateTime2,
  DateTimeOffset,
};
const char* value_kind_name(ValueKind k);

using Bytes = std::vector<std::uint8_t>;

// The payload's index is the kind's number plus one; index 0 is NULL.
using ValuePayload = std::variant<std::monostate, std::uint8_t, std::int16_t, std::int32_t, std::int64_t, float, double,
                                  bool, std::string, Guid, Bytes, Numeric, XmlData, DateTime, SmallDateTime, Time, Date,
                                  DateTime2, DateTimeOffset>;

struct ColumnValue {
  ValueKind kind = ValueKind::I32;
  ValuePayload payload;

  bool is_null() const { return payload.index() == 0; }
  static ColumnValue null(ValueKind k) { return ColumnValue{k, {}}; }
  template <ValueKind K, class T>
  static ColumnValue of(T v) {
    ColumnValue c{K, {}};
    c.payload.emplace<static_cast<std::size_t>(K) + 1>(std::move(v));
    return c;
  }
  template <ValueKind K>
  const auto& get() const {
    return std::get<static_cast<std::size_t>(K) + 1>(payload);
  }
  bool operator==(const ColumnValue&) const = default;
};

inline ColumnValue value_u8(std::optional<std::uint8_t> v) {
  return v ? ColumnValue::of<ValueKind::U8>(*v) : ColumnValue::null(ValueKind::U8);
}
inline ColumnValue value_i16(std::optional<std::int16_t> v) {
  return v ? ColumnValue::of<ValueKind::I16>(*v) : ColumnValue::null(ValueKind::I16);
}
inline ColumnValue value_i32(std::optional<std::int32_t> v) {
  return v ? ColumnValue::of<ValueKind::I32>(*v) : ColumnValue::null(ValueKind::I32);
}
inline ColumnValue value_i64(std::optional<std::int64_t> v) {
  return v ? ColumnValue::of<ValueKind::I64>(*v) : ColumnValue::null(ValueKind::I64);
}
inline ColumnValue value_string(std::optional<std::string> v) {
  return v ? ColumnValue::of<ValueKind::String>(std::move(*v)) : ColumnValue::null(ValueKind::String);
}
inline ColumnValue value_binary(std::optional<Bytes> v) {
  return v ? ColumnValue::of<ValueKind::Binary>(std::move(*v)) : ColumnValue::null(ValueKind::Binary);
}
inline ColumnValue value_numeric(std::optional<Numeric> v) {
  return v ? ColumnValue::of<ValueKind::Numeric>(*v) : ColumnValue::null(ValueKind::Numeric);
}

// The diagnostic text form ("I32(Some(1))", "String(None)").
std::string value_text(const ColumnValue& v);
// The text of a String value (nothing for NULL); any other kind fails with
// the Conversion error "cannot interpret {} as a String value".
struct TdsError;
Result<std::optional<std::string_view>, TdsError> value_as_text(const ColumnValue& v);

// The numeric text form: -0.05, 12.0.
std::string numeric_text(const Numeric& n);

}  // namespace qv::tds
