// How the values of a copy between two kinds of database cross: each kept
// column by the value class its source's driver gives it, turned into the
// form the target's load takes (qv/driver/copy_forms.h). Binary values go
// as "\x" and hexadecimal digits the target writes as bytes, truth values
// as the target's words or digits, moments with a zone as the instant in
// UTC, with or without "+00" as the target takes it; every other value,
// JSON included, goes as its text. A value that still cannot be carried
// refuses the copy, naming its column, before anything is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/query.h"
#include "qv/core/result.h"
#include "qv/driver/copy_forms.h"

namespace qv::transfer {

// A moment read from its text: "YYYY-MM-DD HH:MM:SS[.fraction]" and an
// offset ("+HH", "+HH:MM", "+HHMM", "+HH:MM:SS" or "Z"; "T" may stand for
// the blank).
struct ZonedMoment {
  enum class Found : std::uint8_t {
    NoZone,      // no offset after the time of day: a wall time, not an instant
    Instant,     // read; `utc` holds it
    Unreadable,  // an offset, but a moment this reading cannot place (BC, a year past 9999, a day that is none)
  };
  Found found = Found::NoZone;
  std::string utc;  // YYYY-MM-DD HH:MM:SS[.fraction], in UTC
};
ZonedMoment read_zoned_moment(std::string_view text);

// A truth value in any of the words the drivers write: t, true, yes, on, 1
// and f, false, no, off, 0, in either case.
std::optional<bool> read_truth(std::string_view text);

// The bytes of a binary value as its source writes it, then as the carried
// text: "\x" and lower-case hexadecimal digits.
std::optional<std::string> carried_binary(std::string_view text, driver::BinaryText form);

class ValueCarrier {
 public:
  // How each kept column crosses, from the classes of the source's columns
  // (one per kept column, as a statement reading them describes them) and
  // the two kinds' forms. `names` are the kept columns' names, for the
  // refusals; `marker` is where a source row keeps its marker letters, when
  // its relation's rows carry one; `positions` where each kept cell stands
  // in a source row. Refuses a binary column the target takes no binary
  // values for.
  static qv::Result<ValueCarrier, AppError> plan(const std::vector<ColumnMeta>& source,
                                                 const std::vector<std::string>& names,
                                                 const std::vector<std::size_t>& positions,
                                                 std::optional<std::size_t> marker, const driver::CopyForms& from,
                                                 const driver::CopyForms& into);

  // Puts the kept cells of one source row into the target's forms, in
  // place; refuses the first value that cannot be carried.
  qv::Result<void, AppError> carry(Row& row) const;

  // Per kept column: whether its cells are binary values for the load.
  std::vector<bool> binary_columns() const;
  // Whether moments were written in UTC without their offset.
  bool instants_in_utc() const;

 private:
  enum class As : std::uint8_t { Text, Binary, Truth, Instant };
  std::vector<As> as_;
  std::vector<std::string> names_;
  std::vector<std::size_t> positions_;
  std::optional<std::size_t> marker_;
  driver::CopyForms from_;
  driver::CopyForms into_;
};

}  // namespace qv::transfer
