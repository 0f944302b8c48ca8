// What one press of the row generator asks for: how many rows, one rule per
// column of the table, the seed and how often a cell is NULL. The generate
// command and the sample both read the same argument with
// read_generate_spec, so they accept exactly the same texts.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "qv/core/describe.h"
#include "qv/core/json.h"
#include "qv/core/result.h"

namespace qv {

// What one column is filled with. Bounds are kept as the text a person typed
// and parsed only when values are made, so a typo is named with its column.
struct ColumnRule {
  struct Sequence {
    std::string start;
    std::string step;
    friend bool operator==(const Sequence&, const Sequence&) = default;
  };
  struct Integer {
    std::string min;
    std::string max;
    friend bool operator==(const Integer&, const Integer&) = default;
  };
  struct Decimal {
    std::string min;
    std::string max;
    std::uint8_t scale;
    friend bool operator==(const Decimal&, const Decimal&) = default;
  };
  struct Words {
    std::uint8_t words;
    friend bool operator==(const Words&, const Words&) = default;
  };
  struct Pick {
    std::vector<std::string> from;
    friend bool operator==(const Pick&, const Pick&) = default;
  };
  struct Moment {
    std::string from;
    std::string to;
    friend bool operator==(const Moment&, const Moment&) = default;
  };
  struct Bool {
    friend bool operator==(const Bool&, const Bool&) = default;
  };
  struct Uuid {
    friend bool operator==(const Uuid&, const Uuid&) = default;
  };
  struct Nothing {
    friend bool operator==(const Nothing&, const Nothing&) = default;
  };
  std::variant<Sequence, Integer, Decimal, Words, Pick, Moment, Bool, Uuid, Nothing> value;
  friend bool operator==(const ColumnRule&, const ColumnRule&) = default;
};

struct GenerateSpec {
  std::uint32_t rows = 0;
  std::vector<ColumnRule> rules;
  std::string seed;
  std::uint8_t null_percent = 0;
  friend bool operator==(const GenerateSpec&, const GenerateSpec&) = default;
};

namespace transfer {

// The spec from a command's `spec` argument, or the reader's refusal (which
// the argument error wraps). Form only: counts, bounds and seeds are judged
// by the generator and the command.
Result<GenerateSpec, std::string> read_generate_spec(const Json& spec);

}  // namespace transfer
}  // namespace qv

QV_PAYLOAD(qv::ColumnRule::Sequence, QV_F(start, ""), QV_F(step, ""));
QV_PAYLOAD(qv::ColumnRule::Integer, QV_F(min, ""), QV_F(max, ""));
QV_PAYLOAD(qv::ColumnRule::Decimal, QV_F(min, ""), QV_F(max, ""), QV_F(scale, ""));
QV_PAYLOAD(qv::ColumnRule::Words, QV_F(words, ""));
QV_PAYLOAD(qv::ColumnRule::Pick, QV_F(from, ""));
QV_PAYLOAD(qv::ColumnRule::Moment, QV_F(from, ""), QV_F(to, ""));
// Listed without fields, so that the array form reads them like the others.
QV_PAYLOAD(qv::ColumnRule::Bool);
QV_PAYLOAD(qv::ColumnRule::Uuid);
QV_PAYLOAD(qv::ColumnRule::Nothing);

QV_TAGGED(qv::ColumnRule, "quorvantel_generate::rules",
          "What one column is filled with; the member \"kind\" names the rule.",
          qv::desc::opts().tag("kind").positional(),
          QV_ALT(Sequence,
                 "Counting: row r (from 0) gets start + step x r. Not random, because a key column's rows must "
                 "never collide, and random integers over a wide range do."),
          QV_ALT(Integer, "A whole number between the two bounds, both inclusive."),
          QV_ALT(Decimal,
                 "A number with `scale` digits after the point, between the two bounds, both inclusive, written as "
                 "text so that 1.50 stays 1.50 for a numeric column."),
          QV_ALT(Words, "Roughly `words` words joined by blanks."),
          QV_ALT(Pick, "One of these texts, uniformly: what an enumeration or a status column wants."),
          QV_ALT(Moment,
                 "A moment between two bounds in seconds since the epoch, written as date and time of day, the "
                 "one form every database kind of the program parses."),
          QV_ALT(Bool, ""), QV_ALT(Uuid, ""),
          QV_ALT(Nothing,
                 "Always NULL: a rule of its own, because a table usually has one column a person wants empty "
                 "and eight they do not."));

QV_RECORD_OPTS(qv::GenerateSpec, "quorvantel_generate::rules",
               "Everything one press of the row generator produces: how many rows, one rule per column of the "
               "table, the seed, and how often a cell is NULL.",
               qv::desc::opts().positional(), QV_F(rows, ""),
               QV_F(rules, "One rule per column of the table, in the table's own column order."),
               QV_F(seed,
                    "The generator's seed, the decimal text of an unsigned 64-bit number: the same seed gives the "
                    "same rows, so the sample a person liked is exactly what the press writes."),
               QV_F(null_percent,
                    "How often a cell is NULL instead of its rule, in hundredths; 0 never, which a table of "
                    "`not null` columns needs."));
