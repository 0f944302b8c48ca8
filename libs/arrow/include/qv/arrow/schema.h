// Arrow types as read from the format strings of the C data interface, and
// a schema copied into plain records (names, types, children, dictionary),
// so that nothing of the producer's schema is needed after it is read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qv/arrow/c_data.h"
#include "qv/core/result.h"

namespace qv::arrow {

enum class TimeUnit : std::uint8_t { Second, Milli, Micro, Nano };

enum class TypeId : std::uint8_t {
  Null,
  Boolean,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  Float16,
  Float32,
  Float64,
  Decimal,
  Utf8,
  LargeUtf8,
  Binary,
  LargeBinary,
  FixedSizeBinary,
  Date32,
  Date64,
  Time32,
  Time64,
  Timestamp,
  Duration,
  IntervalMonths,
  IntervalDayTime,
  IntervalMonthDayNano,
  List,
  LargeList,
  FixedSizeList,
  Struct,
  Map,
  SparseUnion,
  DenseUnion,
  // A format this reader does not know: its arrays are accepted but never read.
  Unsupported,
};

struct DataType {
  TypeId id = TypeId::Null;
  TimeUnit unit = TimeUnit::Second;         // times, timestamps, durations
  std::string timezone;                     // timestamps; empty: none
  std::int32_t precision = 0;               // decimals
  std::int32_t scale = 0;                   // decimals
  std::int32_t bit_width = 128;             // decimals: 32, 64, 128 or 256
  std::int32_t fixed_size = 0;              // fixed-size binary bytes, fixed-size list items
  std::vector<std::int8_t> union_type_ids;  // the type id of each union child, in child order
  bool keys_sorted = false;                 // maps: the keys of each entry list are sorted
  std::string format;                       // the format string as given
};

// The type a format string names; an error for a malformed one (a decimal
// without its precision, a fixed size that is not a positive number, ...).
// A well-formed format this reader does not know is TypeId::Unsupported.
Result<DataType, std::string> parse_format(std::string_view format);

// Whether a type is one of the eight integer types (a dictionary index must be).
bool is_integer(TypeId id);
// Bytes one value of a fixed-width type takes (0 for the others; booleans are bits).
std::int64_t fixed_width(const DataType& type);

struct Field {
  std::string name;
  DataType type;
  bool nullable = true;
  std::vector<Field> children;
  // Dictionary-encoded: `type` is the (integer) index type, this the values' field.
  std::shared_ptr<const Field> dictionary;
};

// Nesting past this depth is refused, so a hostile schema cannot exhaust the stack.
inline constexpr int kMaxDepth = 64;

// Copies a released-or-not schema into a Field; the schema is not taken.
// An error for a released schema, a malformed format, a child count that
// does not fit its type, or a non-integer dictionary index.
Result<Field, std::string> read_schema(const ArrowSchema& schema);

// Owns a schema handed over by a producer and calls its release once.
class OwnedSchema {
 public:
  OwnedSchema() { raw_.release = nullptr; }
  explicit OwnedSchema(ArrowSchema* moved_from);
  OwnedSchema(OwnedSchema&& o) noexcept;
  OwnedSchema& operator=(OwnedSchema&& o) noexcept;
  OwnedSchema(const OwnedSchema&) = delete;
  OwnedSchema& operator=(const OwnedSchema&) = delete;
  ~OwnedSchema() { reset(); }
  void reset() noexcept;
  ArrowSchema* get() noexcept { return &raw_; }
  const ArrowSchema& raw() const noexcept { return raw_; }

 private:
  ArrowSchema raw_{};
};

}  // namespace qv::arrow
