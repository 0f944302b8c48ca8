// The transaction commands: run_transaction, tx_status and database_size.
#pragma once

#include "qv/session/session.h"

namespace qv::shell {
class EventSink;
}

namespace qv::commands {

class Dispatcher;

// Told to every window when run_transaction ended a transaction, or lost its
// commit with the connection and the server said what became of it: the
// window that keeps the history of its statements settles them, whichever
// window ended it. A commit whose fate nobody knows is told to no one.
inline constexpr const char* kTransactionEnded = "transaction-ended";

// `events` may be null: nothing is told then. With a runtime and a store, a
// commit whose fate is unknown keeps its transaction out of the history's
// start-up settle (store::keep_unknown_commits_open).
void register_transaction(Dispatcher& d, session::Registry sessions, shell::EventSink* events = nullptr,
                          rt::Runtime* runtime = nullptr, std::shared_ptr<store::Store> store = nullptr);

}  // namespace qv::commands
