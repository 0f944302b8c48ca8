// The SQLite driver: database files (a path, a "file:" URI or ":memory:")
// as a connection kind. One SQLite handle per connection lives behind a
// first-come asynchronous lock; statements run on the runtime's blocking
// pool and a cancel interrupts them. The SQLite headers stay inside this
// library's sources; this header holds the driver's factory and its pure
// pieces (cell texts, value classes, LIKE escaping, plan trees, edit
// statements), which the tests reach without a file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/driver/driver.h"

namespace qv::rt {
class Runtime;
}

namespace qv::driver::sqlite {

// The driver of the Sqlite row of the driver table; opening, creating and
// statements use the runtime's blocking pool.
std::shared_ptr<DatabaseDriver> make_sqlite_driver(rt::Runtime& runtime);
// Puts the SQLite driver into its row of the driver table.
void install_sqlite_driver(DriverRegistry& registry, rt::Runtime& runtime);

// The SQLite library's version text ("3.40.1").
std::string library_version();

// Rows to a chunk and events waiting in a statement's channel.
inline constexpr std::size_t kChannelEvents = 4;
// The busy timeout every opened handle waits on a locked file.
inline constexpr int kBusyTimeoutMs = 3000;

// ---- cell texts ------------------------------------------------------------------

// The value class of a declared column type (none: no type reported).
ValueClass value_class_of_declared_type(std::optional<std::string_view> declared);
// A stored real as cell text: shortest round-trip decimal, the exponent form
// past 24 characters, ".0" after a whole number.
std::string real_text(double value);
// What a column of this declared type keeps of a number written as text
// when that is not the same number: a column of integer, real or numeric
// affinity turns a number that is no 64-bit integer into a double, and a
// double holds about 16 digits. The stored value as cell text, or none
// where the column keeps the value (a text that is no number is kept as it
// is, and so is an integer).
std::optional<std::string> number_kept_otherwise(std::string_view text, std::optional<std::string_view> declared);
// Whether a column of that declared type reads a number in a text as a
// number (its affinity is integer, real or numeric): only there can
// number_kept_otherwise answer anything.
bool declared_type_reads_numbers(std::optional<std::string_view> declared);
// "\x" and two lower-case hex digits per byte.
std::string blob_text(std::string_view bytes);
// The bytes read as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// ---- catalogue --------------------------------------------------------------------

// The needle escaped for LIKE ... ESCAPE '\': backslash doubled, then "%" and
// "_" each preceded by a backslash.
std::string escape_like(std::string_view needle);
// "without rowid, strict", "without rowid", "strict" or none.
std::optional<std::string> relation_detail(bool without_rowid, bool strict);

// ---- plans -------------------------------------------------------------------------

struct PlanRow {
  std::int64_t id = 0;
  std::int64_t parent = 0;
  std::string detail;
};
// The first word after a leading "SCAN " or "SEARCH ", else none.
std::optional<std::string> plan_object(std::string_view detail);
// The plan tree of EXPLAIN QUERY PLAN rows: the one top-level step, or a
// "query plan" root over none or several.
PlanNode build_plan(const std::vector<PlanRow>& rows);

// ---- edits -------------------------------------------------------------------------

// One statement of an edit, with numbered placeholders "?1", "?2", ...
struct RowStatement {
  std::string sql;
  std::vector<Cell> params;
  // Per parameter, when blob columns were given: whether it is a blob
  // column's value, bound as the bytes its "\x" text stands for.
  std::vector<bool> blobs;
  friend bool operator==(const RowStatement&, const RowStatement&) = default;
};
// The statement of one row of an edit set; none for an update without cells.
// `blob_columns`, per result column, whether it is declared a blob.
std::optional<RowStatement> render_row_statement(const EditableResult& result, const RowEdit& row,
                                                 const std::vector<bool>* blob_columns = nullptr);
// The parameters written in as literals ("null", or the text between single
// quotes with inner quotes doubled), skipping quoted runs of the text.
// `blobs`, per parameter, whether it is a blob column's "\x" text, written
// as the X'...' literal of its bytes.
std::string inline_parameters(std::string_view sql, const std::vector<Cell>& params,
                              const std::vector<bool>& blobs = {});

}  // namespace qv::driver::sqlite
