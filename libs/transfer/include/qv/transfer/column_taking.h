// What a column of a copy's or a load's target takes, as its declared type
// says (the type as the server's own catalogue spells it), and whether a
// number arrives in it with every digit it had. A server given a number with
// more fraction digits than its column keeps rounds it and says nothing
// (PostgreSQL, MariaDB and DuckDB alike); the copy and the load look first,
// and refuse instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "qv/core/connection.h"
#include "qv/core/error.h"
#include "qv/core/query.h"
#include "qv/core/result.h"
#include "qv/driver/copy_forms.h"

namespace qv::transfer {

struct ColumnTaking {
  enum class Kind : std::uint8_t {
    Unknown,   // nothing is known: values go as they are, for the server to judge
    Text,      // any text, kept as it is
    Decimal,   // `precision` digits, `scale` of them after the point; precision 0: no bound on either
    Integer,   // whole numbers
    Float,     // single precision
    Double,    // double precision
    Boolean,   // a truth value (MariaDB's tinyint(1) among them)
    Binary,    // bytes
    Nested,    // an array, a list, a struct, a map: the kind's own text form of one
    Interval,  // a span of time, in the kind's own text form
    Json,
    Temporal,
    Money,  // PostgreSQL's money: a number with the locale's fraction digits
  };
  Kind kind = Kind::Unknown;
  int precision = 0;
  int scale = 0;
  // Text: the most characters the column keeps (0: no bound). PostgreSQL
  // and MariaDB cut a longer text whose excess is blanks and say nothing.
  int length = 0;
  // Temporal: the most digits of a second's fraction the column keeps (-1:
  // no bound known), and whether it keeps a day alone. PostgreSQL and
  // MariaDB round a finer fraction and drop a time of day from a date
  // without a word.
  int fraction = -1;
  bool date_only = false;
  // Temporal: the column keeps instants, not wall clocks (PostgreSQL's and
  // DuckDB's timestamps with a time zone, MariaDB's TIMESTAMP), so a text
  // without an offset is read in some zone before it is kept.
  bool zoned = false;
  friend bool operator==(const ColumnTaking&, const ColumnTaking&) = default;
};

// The declared type read, for a column of `kind`. SQLite's declared types
// name affinities rather than what a column keeps: only its truth values are
// read there, and its numbers are its own driver's to check.
ColumnTaking column_taking(std::string_view declared, DbKind kind);

// What a source column's type says it holds, from the type name a result
// column carries: an array, list or other nested value; a span of time;
// PostgreSQL's money; or nothing of these.
enum class SourceShape : std::uint8_t { Plain, Nested, Interval, Money };
SourceShape source_shape(std::string_view type_name);

// Whether a type name, as a result column or a catalogue spells it, is a
// bit string's (BIT, bit(3), bit varying(8), varbit): a kind whose texts of
// such values are their bits ("101") writes no bytes there, though its
// driver may class the column as binary.
bool bit_string_type(std::string_view type_name);

// How many bits a bit string type holds: bit(3) exactly three, bit
// varying(8) and varbit(8) up to eight; none (-1) for a type that names no
// width (DuckDB's BIT, bit varying) or is no bit string at all.
struct BitWidth {
  int bits = -1;
  bool exact = false;
};
BitWidth bit_width(std::string_view type_name);

// A number text read against the digits a column keeps.
struct NumberFit {
  enum class Verdict : std::uint8_t {
    Fits,        // every digit arrives
    NotANumber,  // not a plain decimal number: the server judges it
    Rounded,     // the column keeps fewer digits: `kept` is what it would hold
    TooLarge,    // more digits before the point than the column keeps
  };
  Verdict verdict = Verdict::Fits;
  std::string kept;
};
NumberFit fit_number(std::string_view text, const ColumnTaking& taking);

// Whether a text arrives whole in a text column of a bounded length; its
// length in characters when it does not.
std::optional<std::size_t> text_cut(std::string_view text, const ColumnTaking& taking);

// Whether a moment's text arrives whole in a temporal column: none when it
// does (or is not read as a moment), else what the column would lose.
enum class MomentLoss : std::uint8_t { Fraction, TimeOfDay };
std::optional<MomentLoss> moment_cut(std::string_view text, const ColumnTaking& taking);

// A plain decimal number's digits written one way: sign, whole digits
// without leading zeros ("0" for none), and a fraction without trailing
// zeros ("1.50", "01.5" and "15e-1" are all "1.5"); none for other texts.
std::optional<std::string> decimal_digits(std::string_view text);

// The number of a money text as PostgreSQL writes it under the C locale's
// rules ("$1,234.56", "-$0.07"), or none when it is not written so.
std::optional<std::string> money_number(std::string_view text);

// How a text bound for a column of moments is read where nothing says it
// holds a moment already (a field of a loaded file, a value a copy takes
// from a column of texts): a moment written with a zone goes into a column
// without one as its clock in UTC, where PostgreSQL and DuckDB would drop
// the zone and keep the clock of whatever zone wrote it, and as its instant
// in UTC without the offset where the kind takes none (MariaDB). A load and
// a copy read such texts by this one rule.
struct ZonedTextReading {
  bool clock = false;    // a numeric offset is read here, and the text becomes its clock in UTC
  bool instant = false;  // the kind takes no offset: a zoned moment becomes its instant in UTC, or is refused
  bool server = false;   // a timestamp whose server reads the other zoned forms (TableLoadRequest::clocks_in_utc)
  // A column of instants of a kind that reads offsets: a numeric offset
  // read here (after a blank too, which the server may not read) makes the
  // text its instant in UTC marked "+00", so that every zoned form read for
  // a column without a zone is read for this one.
  bool offset = false;
  // With `instant`, a column of instants whose texts without a zone the
  // session's zone reads (TableLoadRequest::clocks_in_session): a zoned
  // moment's instant in UTC is marked "+00" for the driver.
  bool session = false;
  bool any() const { return clock || instant || offset; }
};
// For a column declared `declared` (as its catalogue spells it), which
// `taking` says it is, in a kind of `into`'s forms.
ZonedTextReading zoned_text_reading(std::string_view declared, const ColumnTaking& taking,
                                    const driver::CopyForms& into);
// The text as `reading` takes it, in place, a date before the common era
// marked in `era`'s form; the refusal of a zoned moment the kind cannot
// take, naming the `row`-th row (from 1) and the column.
std::optional<AppError> read_zoned_text(std::string& text, const ZonedTextReading& reading, driver::EraForm era,
                                        std::uint64_t row, std::string_view column);
// The refusal of a text that such a column's server read as a wall clock
// and could not place in UTC, with the server's words on why.
AppError zoned_text_unplaced(std::uint64_t row, std::string_view column, std::string_view text, std::string_view type,
                             std::string_view why);

// How a load reads each text of a row by its target column's class: a truth
// value in the form the target kind takes (MariaDB's and SQLite's 1 and 0
// for t, true, yes, on and their opposites), a moment with a zone as the
// instant in UTC where the kind takes no offset (MariaDB), and a number
// checked against the digits its column keeps. Every other text goes as it
// is; a binary column's "\\x" text is the driver's to write as bytes.
class FieldReading {
 public:
  // `declared` per receiving column, its type as the target's catalogue
  // spells it (empty when unknown); `names` for the refusals.
  FieldReading(std::vector<std::string> names, const std::vector<std::string>& declared, DbKind kind,
               const driver::CopyForms& forms);
  // Whether any column is read otherwise than as it is.
  bool reads_anything() const;
  // Whether moments were written in UTC without their offset: the load
  // then reads them in UTC.
  bool instants_in_utc() const;
  // The `number`-th row of the load (from 1), in place; the first text that
  // cannot arrive as it is refuses the load, naming its row and column.
  qv::Result<void, AppError> read(Row& row, std::uint64_t number) const;
  // Per column: a column of instants whose texts without a zone the
  // session's zone reads while the load runs in UTC (MariaDB's TIMESTAMP).
  std::vector<bool> clocks_in_session() const;
  // Per column: a timestamp without a zone, which keeps a zoned text's
  // clock in UTC. The texts this reads no zone in are the server's to read
  // (TableLoadRequest::clocks_in_utc).
  const std::vector<bool>& clocks_in_utc() const { return server_clock_; }
  // The refusal of a text of such a column that the server could not place
  // in UTC, with the server's words on why.
  AppError unplaced(std::uint64_t number, std::size_t column, std::string_view text, std::string_view why) const;

 private:
  std::vector<std::string> names_;
  std::vector<std::string> declared_;
  std::vector<ColumnTaking> takings_;
  std::vector<bool> truth_;              // per column: written as the target's digits
  std::vector<ZonedTextReading> zoned_;  // per column: how a zoned moment's text goes in
  std::vector<bool> server_clock_;       // per column: a timestamp whose other zoned texts the server reads
  driver::EraForm era_ = driver::EraForm::AsGiven;
};

}  // namespace qv::transfer
