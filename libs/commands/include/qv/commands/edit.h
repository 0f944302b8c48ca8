// The edit commands: result_editability, preview_edits and apply_edits, and
// the reading of an edit set in its object and array shapes.
#pragma once

#include <string>

#include "qv/core/json.h"
#include "qv/core/result.h"
#include "qv/core/row_edit.h"
#include "qv/session/session.h"

namespace qv::commands {

class Dispatcher;

// Reads the `set` argument: EditSet as an object or a one-element array,
// RowEdit as an object or [row, action, key, cells], CellEdit as an object or
// [column, value, old, compare, expression]. Answers the JSON reader's words
// on a refusal.
Result<EditSet, std::string> read_edit_set(const Json& v);

void register_edit(Dispatcher& d, session::Registry sessions);

}  // namespace qv::commands
