// Arrow values as result cells: the column description of a field (its type
// text and value class) and the text of each value, for drivers whose rows
// arrive as Arrow record batches (Flight SQL). These texts are the ones a
// person reads in the grid, so they follow Arrow's own display conventions
// rather than the compact forms of display.h:
// - floats in their shortest round-trip digits, plain between 1e-5 (1e-6 for
//   Float32) and 1e16 (1e13) with ".0" on whole values, else "1.5e-7";
// - dates "YYYY-MM-DD", times "HH:MM:SS" and timestamps "YYYY-MM-DDTHH:MM:SS"
//   with the fewest of 3, 6 or 9 fraction digits that show the value; a
//   zoned timestamp is the instant in its offset, "+08:00" or "Z";
// - durations in ISO 8601 seconds ("PT1.5S"), intervals as "1 years 2 mons"
//   or "3 days 1 hours 0.500 secs";
// - binary values in lower-case hex; lists "[a, b]", structs "{a: 1}",
//   maps "{k: v}", unions "{name=value}", a null inside them empty.
// A Timestamp whose zone is no fixed offset cannot be shown: its formatter
// cannot be made. The zone names that mean UTC itself ("UTC", "Etc/UTC",
// "Z", "GMT") read as +00:00, since refusing them would refuse the zone
// servers use most.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qv/arrow/array.h"
#include "qv/core/result.h"

namespace qv::arrow {

// "Int64", "Timestamp(ns, \"+08:00\")", "Dictionary(Int32, Utf8)", ...
std::string arrow_type_text(const Field& field);

// Writes the values of one column of one batch. Made once per batch.
class CellFormatter {
 public:
  // An error text when the column's type cannot be shown.
  static Result<CellFormatter, std::string> make(const ArrayView& column);

  // None when the column's own validity marks the row null (a Null column
  // has none, so its rows are empty texts). A value that cannot be written
  // is "ERROR: " and the reason.
  std::optional<std::string> text(std::int64_t row) const;

 private:
  explicit CellFormatter(const ArrayView& column) : column_(&column) {}
  const ArrayView* column_;
};

}  // namespace qv::arrow
