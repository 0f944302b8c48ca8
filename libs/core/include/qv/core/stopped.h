// What became of a statement the person stopped: whether it ran on past the
// answer of its request, and how it ended on the server once it did. A
// stop is told as the server carried it out, never as the button asked:
// a statement the server ran to its end after the stop is said to have
// ended so, with what it did and whether that is committed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qv/core/describe.h"
#include "qv/core/error.h"
#include "qv/core/session_state.h"

namespace qv {

struct StatementEnd {
  struct Finished {
    std::uint64_t rows;
    std::optional<std::string> affected;
    std::optional<TxState> transaction;  // none where the kind keeps no transactions
    friend bool operator==(const Finished&, const Finished&) = default;
  };
  struct Failed {
    AppError error;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  struct GivenUp {
    friend bool operator==(const GivenUp&, const GivenUp&) = default;
  };
  std::variant<Finished, Failed, Cancelled, GivenUp> value;
  friend bool operator==(const StatementEnd&, const StatementEnd&) = default;
};

struct StoppedStatement {
  bool ran_on = false;
  std::optional<StatementEnd> end;
  bool connection_waits = false;
  friend bool operator==(const StoppedStatement&, const StoppedStatement&) = default;
};

}  // namespace qv

QV_PAYLOAD(qv::StatementEnd::Finished,
           QV_F(rows, "Rows the statement gave in all, those shown before the stop and those read off after it, as "
                      "decimal text.",
                qv::desc::AsText),
           QV_F(affected, "What the server said the statement did, as decimal text; null where it said nothing."),
           QV_F(transaction, "The session's transaction once the statement ended: `idle` when what it did is "
                             "committed (or it wrote nothing), `open` when it is part of the transaction still "
                             "open, `failed` when that transaction has failed; null where the kind keeps no "
                             "transactions."));
QV_PAYLOAD(qv::StatementEnd::Failed, QV_F(error, "The server's refusal, in its own words."));
QV_TAGGED(qv::StatementEnd, "quorvantel_core::stopped", "How a statement that ran on past its stop ended on the server.",
          qv::desc::opts().tag("end").content("data"),
          QV_ALT(Finished, "It ran to its end: what it did stands."),
          QV_ALT(Failed, "The server refused it on its way."),
          QV_ALT(Cancelled, "The server stopped it after all: it did nothing."),
          QV_ALT(GivenUp, "Its session was closed without waiting for it: the server session it ran in was "
                          "ended, which rolls back a transaction open there."));
QV_RECORD(qv::StoppedStatement, "quorvantel_core::stopped", "What became of a statement the person stopped.",
          QV_F(ran_on, "Whether the statement was still running on the server when its request was answered."),
          QV_F(end, "How it ended there, once it ran on; null when it did not run on, or its end is not known."),
          QV_F(connection_waits, "Whether the session's working connection still waits, after the statement "
                                 "ended, for the cancel sent for it to reach the server (so that the cancel "
                                 "cannot stop the next statement)."));
