// The statements of a change of structure on PostgreSQL: pure text, no I/O.
// Every value enters a statement one way only (a typed name guarded and
// quoted, a catalogue name quoted, a value as a literal, a number read back,
// a type or expression spliced whole); a value those rules refuse stops the
// whole change with a fault before anything could be sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/ddl.h"
#include "qv/core/result.h"

namespace qv::driver::postgres {

enum class RenderFault : std::uint8_t {
  NoName,
  ZeroByte,
  NameTooLong,
  NotWholeNumber,
  NoColumn,
  NoNeighbour,
  // A privilege is a keyword the catalogue wrote: letters and blanks only.
  NotAPrivilege,
  // A partition is addressed as the catalogue wrote it: one or two quoted
  // identifiers joined by a dot.
  NotAPartitionAddress,
};

// PostgreSQL's identifier length.
inline constexpr std::size_t kNameLimit = 63;

std::string render_fault_sentence(RenderFault f);

// The statements the change sends, in order (one for every change).
Result<std::vector<std::string>, RenderFault> render_change(const DdlChange& change);

// Whether a rollback could still take the applied change back: false for the
// statements the server will not run inside a transaction block.
bool change_is_reversible(const DdlChange& change);

// The parts, for the tests of their edges.
Result<std::string, RenderFault> guard_name(std::string_view typed);  // the trimmed name
Result<std::string, RenderFault> quote_literal(std::string_view text);
Result<std::int64_t, RenderFault> parse_whole_number(std::string_view text);

}  // namespace qv::driver::postgres
