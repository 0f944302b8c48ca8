// How the values of a copy between two kinds of database cross: each kept
// column by the value class its source's driver gives it, turned into the
// form the target's load takes (qv/driver/copy_forms.h). Binary values go
// as "\x" and hexadecimal digits the target writes as bytes, truth values
// as the target's words or digits, moments with a zone as the instant in
// UTC, with or without "+00" as the target takes it; every other value,
// JSON included, goes as its text; money goes as its number. A date and
// time without a zone going into a column of instants is read as that clock
// in UTC, the clock an instant is written with into a column without a
// zone, so that a round trip through such a column returns every instant,
// whatever zone each session is in. Whatever the
// kinds, a number is checked against the digits its target column keeps, and
// an array, list or interval against what its target column can read. A
// value that still cannot arrive as it is refuses the copy, naming its row
// and column, before anything is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/query.h"
#include "qv/core/result.h"
#include "qv/driver/copy_forms.h"
#include "qv/transfer/column_taking.h"

namespace qv::transfer {

// A moment read from its text: "YYYY-MM-DD HH:MM:SS[.fraction]" and an
// offset ("+HH", "+HH:MM", "+HHMM", "+HH:MM:SS" or "Z", a sign's after a
// blank too; "T" may stand for the blank before the time).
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
// A date and a time of day without a zone ("YYYY-MM-DD HH:MM:SS[.fraction]",
// or a date alone, at its midnight) read as that clock in UTC; any other
// text (one with an offset, a time of day alone, a word) is not read here.
ZonedMoment wall_clock_in_utc(std::string_view text);
// An instant with its offset (before the common era too, its mark written
// in `era`'s form) as its clock in UTC followed by `offset` (none: ""), its
// mark kept after both; none for a text that is no instant this reads.
std::optional<std::string> utc_clock(std::string_view text, driver::EraForm era, std::string_view offset = "");

// A value as a refusal shows it: between double quotes, control characters
// escaped, cut after 40 bytes on a character boundary.
std::string shown_value(std::string_view text);

// A temporal text without the mark its kind writes after a date before the
// common era, and whether it had one; and a text given the mark of a kind.
struct EraMark {
  std::string text;
  bool before_common_era = false;
};
EraMark read_era(std::string_view text, driver::EraForm form);
std::string with_era(std::string text, driver::EraForm form);

// A truth value in any of the words the drivers write: t, true, yes, on, 1
// and f, false, no, off, 0, in either case.
std::optional<bool> read_truth(std::string_view text);

// The bytes of a binary value as its source writes it, then as the carried
// text: "\x" and lower-case hexadecimal digits.
std::optional<std::string> carried_binary(std::string_view text, driver::BinaryText form);

// The class two compared columns are read by: binary, truth values or
// moments when either side's column holds such values, numbers when either
// does and the other is not of a class above, JSON likewise; else text.
ValueClass compared_class(ValueClass left, ValueClass right);

// The canonical text of a cell's value within a class, one text for every
// way the kinds write that value: truth values as t or f, numbers by their
// digits (1.50 is 1.5), moments with a zone as the instant in UTC and those
// without read as UTC (a fraction's trailing zeros dropped, "T" or a blank
// alike, an era before ours marked alike), bytes as lower-case hexadecimal
// however `binary` says the side writes them (or "\\x" and digits), JSON
// as its parsed value written again. A text the class does not read stays
// as it is.
std::string comparable_value(std::string_view text, ValueClass cls, driver::BinaryText binary);

// What a carrier is planned from.
struct CarryPlan {
  // The kept columns as a statement reading them describes them (class and
  // type name), one per kept column.
  std::vector<ColumnMeta> source;
  std::vector<std::string> names;      // the kept columns' names, for the refusals
  std::vector<std::size_t> positions;  // where each kept cell stands in a source row
  std::optional<std::size_t> marker;   // where a source row keeps its marker letters, when it carries them
  // Between two kinds, the source's forms and the target's; none between two
  // sessions of one kind, whose texts need no turning.
  std::optional<std::pair<driver::CopyForms, driver::CopyForms>> kinds;
  // Per kept column, the target column's declared type as its catalogue
  // spells it, and what that says it takes; both empty when unknown.
  std::vector<std::string> target_types;
  std::vector<ColumnTaking> takings;
  // Per kept column, the source column's declared type as its catalogue
  // spells it (MariaDB's bit(3)); empty when unknown.
  std::vector<std::string> source_types = {};
  // Between two sessions of one kind, that kind's forms: only its moments
  // are turned, by the rule a copy between two kinds follows, since the
  // two sessions may be in different zones (or the source read in UTC),
  // and in a zone that sets its clocks back one clock stands for two
  // instants. Every other value goes as its text.
  std::optional<driver::CopyForms> moments = std::nullopt;
};

class ValueCarrier {
 public:
  // How each kept column crosses. Refuses a binary column the target takes
  // no binary values for.
  static qv::Result<ValueCarrier, AppError> plan(CarryPlan p);
  // Between two kinds with nothing known of the target's columns.
  static qv::Result<ValueCarrier, AppError> plan(const std::vector<ColumnMeta>& source,
                                                 const std::vector<std::string>& names,
                                                 const std::vector<std::size_t>& positions,
                                                 std::optional<std::size_t> marker, const driver::CopyForms& from,
                                                 const driver::CopyForms& into);

  // Puts the kept cells of one source row, the `number`-th of the source's
  // rows counted from 1, into the target's forms, in place; refuses the
  // first value that cannot arrive as it is, naming its row and column.
  qv::Result<void, AppError> carry(Row& row, std::uint64_t number) const;

  // Per kept column: whether its cells are binary values for the load.
  std::vector<bool> binary_columns() const;
  // Whether moments were written in UTC without their offset.
  bool instants_in_utc() const;
  // Per kept column: a timestamp without a zone whose server reads the
  // zone of a text bound for it (TableLoadRequest::clocks_in_utc), as a
  // load's; and the refusal of such a text it could not place in UTC.
  std::vector<bool> clocks_in_utc() const;
  AppError unplaced(std::uint64_t number, std::size_t column, std::string_view text, std::string_view why) const;
  // How the source held each kept value of one source row, for a load's
  // stored_as (qv/driver/driver.h): the row's marker letter where it says
  // an integer, a real, bytes or a text, else bytes where the value went as
  // binary, a number where its column holds numbers, a text otherwise.
  std::string stored_as(const Row& row) const;

 private:
  enum class As : std::uint8_t { Text, Binary, Truth, Instant, Bits, BitBytes };
  struct Way {
    As as = As::Text;
    bool money = false;           // a money text, carried as its number
    bool fit = false;             // a number, checked against the digits its target keeps
    bool cut = false;             // a text, checked against the characters its target keeps
    bool moment = false;          // a moment, checked against the time its target keeps
    bool wall_in_utc = false;     // As::Instant: a wall clock without a zone is read as that clock in UTC
    bool unreadable = false;      // no value of it can be written as it is into its target
    bool union_member = false;    // a UNION's value, whose text loses which member it is of, into a typed column
    bool era = false;             // a moment whose mark of an era before ours is written otherwise by the target
    int source_bits = -1;         // As::Bits: the source column's width, when known
    bool number = false;          // the source column holds numbers
    ZonedTextReading zoned_text;  // As::Text: a text bound for a moment column without a zone, read as a load's
  };
  std::vector<Way> ways_;
  std::vector<std::string> names_;
  std::vector<std::size_t> positions_;
  std::vector<std::string> target_types_;
  std::vector<ColumnTaking> takings_;
  std::optional<std::size_t> marker_;
  driver::CopyForms from_;
  driver::CopyForms into_;
};

}  // namespace qv::transfer
