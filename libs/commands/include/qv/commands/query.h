// The statement commands: begin_query, execute_query, read_rows,
// execute_node, count_rows, explain_query, ack_chunk and cancel_query.
#pragma once

#include "qv/commands/session.h"

namespace qv::commands {

void register_query(Dispatcher& d, SessionServices services);

}  // namespace qv::commands
