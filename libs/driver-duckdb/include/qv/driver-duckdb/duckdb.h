// The DuckDB driver: DuckDB database files opened inside this process as a
// connection kind. One library database is kept per file however many
// sessions use it; each session gets its own library connection behind a
// first-come asynchronous lock, statements run on the runtime's blocking
// pool and read their results through our Arrow C data reader. The DuckDB
// header stays inside this library's sources; this header holds the
// driver's factory and its pure pieces, which tests reach without a file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/arrow/schema.h"
#include "qv/driver/driver.h"
#include "qv/driver-duckdb/messages.h"

namespace qv::rt {
class Runtime;
}

namespace qv::driver::duckdb {

std::shared_ptr<DatabaseDriver> make_duckdb_driver(rt::Runtime& runtime);

// Items waiting in a statement's channel.
inline constexpr std::size_t kChannelItems = 4;

// ---- values --------------------------------------------------------------------

using arrow::TimeUnit;

// One value read from a result, as the catalogue reads typed cells.
struct CellValue {
  struct Null {};
  struct Boolean {
    bool value;
  };
  struct Integer {  // every integer kind, 128 bits wide
    __int128 value;
    bool is_unsigned = false;
  };
  struct Decimal {
    __int128 unscaled;
    std::uint8_t scale;
  };
  struct Floating {
    double value;
    bool single = false;
  };
  struct Timestamp {
    TimeUnit unit;
    std::int64_t count;
  };
  struct Date {
    std::int32_t days;
  };
  struct Time {
    TimeUnit unit;
    std::int64_t count;
    // A TIME WITH TIME ZONE's offset in seconds east of UTC; its count is
    // then the time of day as it was given, in microseconds.
    std::optional<std::int32_t> offset = std::nullopt;
  };
  struct Interval {
    std::int32_t months;
    std::int32_t days;
    std::int64_t nanos;
  };
  struct Text {
    std::string value;
  };
  struct Blob {
    std::string bytes;
  };
  struct Enum {
    std::string value;
  };
  struct List {
    std::vector<CellValue> items;
    bool fixed = false;  // an ARRAY
  };
  struct Struct {
    std::vector<std::string> names;
    std::vector<CellValue> values;  // one per name
  };
  struct Map {
    std::vector<CellValue> keys;
    std::vector<CellValue> values;  // one per key
  };
  struct Union {
    std::shared_ptr<CellValue> member;
  };
  std::variant<Null, Boolean, Integer, Decimal, Floating, Timestamp, Date, Time, Interval, Text, Blob, Enum, List,
               Struct, Map, Union>
      value;
};

// The names of a List or Array's text items, a Text alone, or none.
std::vector<std::string> names_of(const CellValue& v);

// ---- cell texts ----------------------------------------------------------------

// An integer's decimal digits appended to `out`.
void append_integer_text(std::string& out, std::int64_t v);
void append_unsigned_text(std::string& out, std::uint64_t v);
// A 128-bit integer in decimal digits.
std::string integer_text(__int128 v);
std::string unsigned_text(unsigned __int128 v);
// The unscaled value with a point `scale` digits from the right.
std::string decimal_text(__int128 unscaled, std::uint8_t scale);
// Shortest round-trip digits, never in exponent notation; "NaN", "inf", "-inf".
std::string double_text(double v);
std::string float_text(float v);
// double_text's text appended to `out`.
void append_double_text(std::string& out, double v);
// "\x" and two lower-case hex digits per byte.
std::string blob_text(std::string_view bytes);
// A BIT value's bits as DuckDB writes them ("101"), from the bytes DuckDB
// keeps it in; none for bytes that are not a bit string.
std::optional<std::string> bit_text(std::string_view bytes);
// None only for a count past any date DuckDB can hold.
std::optional<std::string> render_date(std::int64_t days);
std::optional<std::string> render_timestamp(TimeUnit unit, std::int64_t count);
std::optional<std::string> render_time(TimeUnit unit, std::int64_t count);
std::string render_raw_instant(TimeUnit unit, std::int64_t count);
std::string render_fraction(std::int64_t count, int digits);
std::string render_interval(std::int32_t months, std::int32_t days, std::int64_t nanos);
// A DATE cell: "infinity", "-infinity", the date, or the day count.
std::string date_cell(std::int32_t days);
// TIMESTAMP and TIME cells, with the column's zoned mark.
std::string timestamp_cell(TimeUnit unit, std::int64_t count, bool zoned);
// The same, written at the end of `out` (the grid's cells are written so).
void append_timestamp_cell(std::string& out, TimeUnit unit, std::int64_t count, bool zoned);
std::string time_cell(TimeUnit unit, std::int64_t count, bool zoned);
// A TIME WITH TIME ZONE cell as DuckDB writes it: the time of day as it was
// given and its offset in seconds east of UTC ("12:00:00+05",
// "23:59:59.999999-15:59:59").
std::string time_tz_cell(std::int64_t micros, std::int32_t offset_seconds);
// The grid text of a value (none: SQL NULL).
std::optional<std::string> render_cell(const CellValue& v, bool zoned);

// ---- column types -----------------------------------------------------------------

// The type name of a DuckDB type id; decimals carry their width and scale.
std::string type_name_of(int type_id, std::uint8_t width = 0, std::uint8_t scale = 0);
ValueClass value_class_of(std::string_view type_name);

// ---- catalogue -----------------------------------------------------------------------

// Names quoted and joined by "." with no blanks.
std::string quoted_path(const std::vector<std::string>& names);
// The LIKE pattern of a search: lower-cased, "!", "%" and "_" escaped with "!", wrapped in "%".
std::string search_pattern(std::string_view needle);
// The pieces of an index's expressions text: outer brackets removed, cut at commas, trimmed.
std::vector<std::string> index_pieces(std::string_view expressions);
// A create statement without its trailing white space and semicolons.
std::string trim_create(std::string_view sql);

// ---- plans ---------------------------------------------------------------------------

// The plan in DuckDB's EXPLAIN JSON: an error text for a document that is not
// JSON ("the plan was not JSON: ...") or holds no node.
Result<QueryPlan, AppError> plan_of_json(std::string_view document, bool analyse);

}  // namespace qv::driver::duckdb
