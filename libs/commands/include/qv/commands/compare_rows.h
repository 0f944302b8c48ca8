// compare_relation_rows: what differs between the rows of two relations on
// any two open sessions (or one), matched by the left relation's key. Both
// relations are read whole, one after the other; the left one is held (as
// a store of its texts) and the right one matched against it as it comes;
// nothing is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qv/commands/dispatcher.h"
#include "qv/core/compare_rows.h"
#include "qv/core/object_path.h"
#include "qv/session/relation_rows.h"
#include "qv/session/session.h"

namespace qv::commands {

// The most differences one answer carries; more are refused, never cut.
inline constexpr std::size_t kMaxRowDifferences = 5000;

struct RowComparison {
  std::string request;  // begun beforehand, so that a cancel reaches the comparison from its first moment
  std::string left_session;
  ObjectPath left_path;
  std::string right_session;
  ObjectPath right_path;
};

// The command's body. The request is ended on every way out. `budget`
// bounds what each reading keeps in memory.
session::Answer<std::vector<RowDifference>> compare_relation_rows(session::Registry sessions, RowComparison ask,
                                                                  std::uint64_t budget = session::kRowReadingBudget);

void register_compare_rows(Dispatcher& d, session::Registry sessions);

}  // namespace qv::commands
