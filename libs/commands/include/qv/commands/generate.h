// The row generator's two commands: sample_rows shows the first ten rows of
// a spec, generate_rows makes all of them and loads them into a table in one
// transaction. Both read the spec the same way, and the sample is a prefix of
// the press.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qv/commands/session.h"
#include "qv/core/error.h"
#include "qv/core/result.h"
#include "qv/transfer/generate.h"

namespace qv::commands {

// One press writes at most this many rows: all of them are held in memory
// before the first batch goes out.
inline constexpr std::uint32_t MOST_GENERATED_ROWS = 1000000;

// The checks and the generation that come before any session is touched:
// one rule per column, the row limit, then the values.
Result<std::vector<transfer::GeneratedRow>, AppError> generate_for_columns(std::size_t columns,
                                                                           const GenerateSpec& spec);

// The first rows a press of the same spec would write, at most ten.
Result<std::vector<transfer::GeneratedRow>, AppError> sample_of(GenerateSpec spec);

void register_generate(Dispatcher& d, SessionServices services);

}  // namespace qv::commands
