// The editor's statement tools, answered from the text alone (no session, no
// settings): statement_at, split_script and format_sql on the blocking pool,
// since tokenizing a large buffer takes tens of milliseconds, and
// broker_command_at in place.
#pragma once

#include <optional>

#include "qv/core/statement.h"
#include "qv/sqltext/split.h"

namespace qv::rt {
class Runtime;
}

namespace qv::commands {

class Dispatcher;

// A statement of the SQL text tools as the program's record.
CaretStatement caret_record(sqltext::CaretStatement s);

void register_script(Dispatcher& d, rt::Runtime& runtime);

}  // namespace qv::commands
