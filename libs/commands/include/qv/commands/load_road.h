// The load road: how rows reach a table, whoever made them. A file's rows
// (load_rows), generated rows (generate_rows) and a copy's rows all go
// through run_load, which hands them to the driver's load on the session's
// statement connection: one transaction, cut into batches, progress after
// every batch that went in, a cancel looked at before each batch.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/object_path.h"
#include "qv/core/query.h"
#include "qv/driver/driver.h"
#include "qv/session/session.h"
#include "qv/commands/messages.h"

namespace qv::shell {
class Channel;
}

namespace qv::commands {

// What the load road hands to the driver. The cancel signal is not here:
// run_load joins the begun request's own signal when it claims it.
struct LoadJob {
  ObjectPath table;
  std::vector<std::string> columns;  // the receiving columns, bare names, in the table's order
  std::vector<Row> rows;             // one value per column; an absent value loads as NULL
  std::uint64_t batch_rows = 1000;
  std::function<void(std::uint64_t)> progress;  // rows in so far; may be empty
  driver::LoadRowSource source;                 // when set, the rows are made batch by batch and `rows` is unused
  // Made up by the generator: a clock the session's zone skips goes on to
  // the instant after, as the server reads it (driver::TableLoadRequest).
  bool generated = false;
};

// Rows per batch for a number of receiving columns: at most 1000 rows and,
// unless one row alone has more, at most 60000 values, which keeps a batch
// under the bind-parameter limits of the servers.
std::uint64_t load_batch_rows(std::size_t columns);

// Nothing, or why no rows may be written on this session now: a read-only
// connection, or a transaction the person has open (a load is its own
// transaction, and committing or rolling back theirs is not ours to do).
// The statement connection is held only for the question, its wait racing
// `cancel` (the begun request's, or none).
session::Answer<void> guard_before_writing(session::Registry sessions, std::string session, rt::CancelSignal cancel);

// The load itself. Checks the session can load and may be written, claims
// the begun request (its cancel signal joins the job), holds the statement
// connection for the driver's whole load, and ends the request on every way
// out. Answers the driver's (rows inserted, batches sent) or its error.
session::Answer<driver::LoadTotals> run_load(session::Registry sessions, std::string session, std::string request,
                                             LoadJob job);

// The progress callback of a load whose window listens on `channel`: each
// count goes out as a LoadProgress; a count that cannot be delivered is
// dropped and the load goes on.
std::function<void(std::uint64_t)> load_progress_sender(std::shared_ptr<shell::Channel> channel);

}  // namespace qv::commands
