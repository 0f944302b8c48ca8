// CQL column types and values as the client decodes them from a result.
// A value keeps its column's kind (an ascii value and a text value differ);
// numbers of arbitrary size keep their big-endian two's-complement bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/result.h"
#include "qv/cql/wire.h"

namespace qv::cql {

enum class TypeKind : std::uint8_t {
  // clang-format off
  Custom, Ascii, BigInt, Blob, Boolean, Counter, Decimal, Double, Float, Int, Timestamp, Uuid, Text, Varint,
  Timeuuid, Inet, Date, Time, SmallInt, TinyInt, Duration, List, Map, Set, Udt, Tuple, Vector,
  // clang-format on
};

struct Type {
  TypeKind kind = TypeKind::Blob;
  std::vector<Type> params;  // list/set: element; map: key, value; tuple: members; udt: fields; vector: element
  std::vector<std::string> field_names;  // udt
  std::string keyspace;                  // udt
  std::string name;                      // udt: its name; custom: the class name
  std::uint16_t dimension = 0;           // vector
};

// Reads an [option] type description; none when it is malformed or nested
// deeper than the client follows.
std::optional<Type> read_type(WireReader& in, int depth = 0);
// Writes one (for the test peer and the fuzzer's seeds).
void write_type(WireWriter& out, const Type& t);
// Reads a server-side type class name (as custom types arrive in version 4:
// "org.apache.cassandra.db.marshal.VectorType(...FloatType, 3)", DurationType,
// and the other marshal classes); unknown classes stay Custom.
Type type_of_class(std::string_view class_name);

enum class ValueKind : std::uint8_t {
  Null,  // only inside a tuple or a user-defined type: a member without a value
  // clang-format off
  Ascii, Text, Boolean, Blob, Counter, BigInt, Int, SmallInt, TinyInt, Varint, Decimal, Float, Double, Date,
  Timestamp, Time, Duration, Uuid, Timeuuid, Inet, Empty, List, Set, Map, Tuple, Udt, Vector, Custom,
  // clang-format on
};

struct Value {
  ValueKind kind = ValueKind::Null;
  std::string
      bytes;  // ascii/text: the string; blob, custom: the bytes; varint/decimal: unscaled; uuid: 16; inet: 4 or 16
  std::int64_t integer = 0;  // the integer kinds, boolean (0/1), date (unsigned day), timestamp, time; decimal: scale
  double real = 0;           // float, double
  std::int32_t months = 0, days = 0;     // duration (nanoseconds in `integer`)
  std::vector<Value> items;              // list, set, tuple, udt fields, vector; map: key, value, key, value, ...
  std::vector<std::string> field_names;  // udt
  std::string keyspace, type_name;       // udt
};

// Decodes one cell of `type` from its bytes (never null here). The error is
// the description of what could not be read.
Result<Value, std::string> decode_value(const Type& type, std::string_view bytes, int depth = 0);

}  // namespace qv::cql
