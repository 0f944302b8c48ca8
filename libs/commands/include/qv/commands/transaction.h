// The transaction commands: run_transaction, tx_status and database_size.
#pragma once

#include "qv/session/session.h"

namespace qv::commands {

class Dispatcher;

void register_transaction(Dispatcher& d, session::Registry sessions);

}  // namespace qv::commands
