// Rows made from a generation spec. A pure function of the rules, the seed,
// the row count and the NULL share: no clock, no file, no floating point, so
// the same spec gives the same rows everywhere, and the values of row r never
// depend on how many rows were asked for. That is what lets the sample show
// exactly the first rows a press writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/result.h"
#include "qv/transfer/generate_spec.h"

namespace qv::transfer {

// A bound that is not a whole number: the field's name ("start", "step",
// "min", "max", "from", "to") and the rule's place in the spec, from 1.
struct NotWholeNumber {
  std::string field;
  std::size_t column = 0;
  friend bool operator==(const NotWholeNumber&, const NotWholeNumber&) = default;
};

// "column 3: max is not a whole number"
std::string describe(const NotWholeNumber& e);

using GeneratedCell = std::optional<std::string>;  // none is NULL
using GeneratedRow = std::vector<GeneratedCell>;

Result<std::vector<GeneratedRow>, NotWholeNumber> generate_values(const GenerateSpec& spec);

// A signed 64-bit whole number after trimming Unicode white space: an
// optional sign and ASCII digits, nothing else.
std::optional<std::int64_t> parse_whole_number(std::string_view text);

// "YYYY-MM-DD hh:mm:ss" in UTC of a count of seconds since 1970; a moment
// before the epoch is the epoch itself. Constant time for any year.
std::string moment_text(std::int64_t seconds);

// The sample shows at most this many rows of a spec.
inline constexpr std::uint32_t SAMPLE_ROWS = 10;

}  // namespace qv::transfer
