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

#include "qv/core/connection.h"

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

// The number of a money text as PostgreSQL writes it under the C locale's
// rules ("$1,234.56", "-$0.07"), or none when it is not written so.
std::optional<std::string> money_number(std::string_view text);

}  // namespace qv::transfer
