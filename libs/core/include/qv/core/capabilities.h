// What an open connection can do and which product it reached. Read off the
// open connection once, at connect; never derived from the kind alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "qv/core/describe.h"
#include "qv/core/error.h"
#include "qv/core/query.h"

namespace qv {

enum class Duty : std::uint8_t {
  Edit,
  Dump,
  InsertScript,
  Search,
  Estimate,
  Cancel,
  Explain,
  Load,
  Diagram,
  Snapshot,
  Usages,
  Sessions,
  Ddl,
  CancelSession,
  EndSession,
};

enum class ServerVariant : std::uint8_t {
  Postgres,
  Redshift,
  CockroachDb,
  Mysql,
  MariaDb,
  CrateDb,
  TiDb,
  Yugabyte,
  Materialize,
  GreptimeDb,
  OpenGauss,
  OceanBase,
  Doris,
  Greenplum,
  Elasticsearch,
  OpenSearch,
};

struct Capabilities {
  std::vector<ResultShape> shapes;
  bool transactions = false;
  std::vector<Duty> duties;
  bool cancel_discards_transaction = false;
  friend bool operator==(const Capabilities&, const Capabilities&) = default;

  bool has(Duty d) const {
    for (Duty x : duties)
      if (x == d) return true;
    return false;
  }
};

// Where a command needs a duty the connection lacks, the words it is refused
// in. The table's own words for the duties a command checks with a fixed
// sentence; nothing for the duties the interface alone reads, and for the
// ones each command words itself (`dump`, `insertScript`).
std::optional<std::string_view> duty_refusal(Duty d);

// `load` checked for the target of a copy, which has its own words.
inline constexpr std::string_view kCopyTargetLoadRefusal = "this connection has no table to put rows in";

// Nothing when the connection answers the duty; otherwise the `Refused`
// error in the table's words, before anything is sent to the server. For a
// duty without a fixed sentence, `fallback` words it.
std::optional<AppError> require_duty(const Capabilities& caps, Duty d, std::string_view fallback = {});

}  // namespace qv

QV_ENUM(qv::Duty, "quorvantel_core::capabilities",
        "One operation of the driver interface that a driver either answers or cannot. A driver claims a duty "
        "only where it has the operation behind it; one asked for an operation whose duty it lacks refuses it "
        "in words instead of answering an empty result.",
        QV_V(Edit, "Editing a result's rows: whether it can be edited, applying edits, showing their statements."),
        QV_V(Dump, "Dumping a node of the object tree to a file that recreates it."),
        QV_V(InsertScript, "Rendering rows as INSERT statements."),
        QV_V(Search, "Searching the catalogue for objects by name."),
        QV_V(Estimate, "The planner's estimate of the rows a statement returns."),
        QV_V(Cancel, "Cancelling a statement in flight; absent where the protocol has no cancellation."),
        QV_V(Explain, "Asking the server what it intends to do with a statement."),
        QV_V(Load, "Putting a delimited file's rows into an existing table, where the whole load can be rolled "
                   "back."),
        QV_V(Diagram, "Reading a schema's foreign keys as structure, for a diagram."),
        QV_V(Snapshot, "Reading a whole schema as structure, for a comparison."),
        QV_V(Usages, "Everything the server says depends on an object; never a text search."),
        QV_V(Sessions, "Who else is connected to this server, and what each is running."),
        QV_V(Ddl, "Changing the structure of a table."),
        QV_V(CancelSession, "Stopping the statement another session is running, leaving it connected."),
        QV_V(EndSession, "Closing somebody else's connection."));
QV_ENUM(qv::ServerVariant, "quorvantel_core::capabilities",
        "Which product of a kind a connection actually reached, probed once at connect. A name, never a "
        "version string.",
        QV_V(Postgres, "Community PostgreSQL and every product that answers like it without a value of its own."),
        QV_V(Redshift, "Redshift; it does not answer `edit`."),
        QV_V(CockroachDb, "CockroachDB."),
        QV_V(Mysql, "Community MySQL and every product that answers like it without a value of its own."),
        QV_V(MariaDb, "MariaDB; one duty fewer than MySQL."),
        QV_V(CrateDb, "CrateDB; loses three duties at once."),
        QV_V(TiDb, "TiDB; it has no plan at all."),
        QV_V(Yugabyte, "YugabyteDB; answers every duty, but no row count beside a table."),
        QV_V(Materialize, "Materialize, a streaming engine; loses the same three duties as CrateDB."),
        QV_V(GreptimeDb, "GreptimeDB, over either protocol."),
        QV_V(OpenGauss, "openGauss; loses the dump, keeps the edit and the plan."),
        QV_V(OceanBase, "OceanBase; loses what TiDB loses."),
        QV_V(Doris, "Apache Doris, recognised by `version_comment`."),
        QV_V(Greenplum, "Greenplum; answers everything but the dump."),
        QV_V(Elasticsearch, "Elasticsearch, whose document at / has no `version.distribution`."),
        QV_V(OpenSearch, "OpenSearch, with its own SQL endpoint and quoting."));
QV_RECORD(qv::Capabilities, "quorvantel_core::capabilities", "",
          QV_F(shapes, "The shapes this connection's results take; the viewer is picked by shape."),
          QV_F(transactions, "Whether the engine holds transactions, so that begin, commit and rollback apply."),
          QV_F(duties, "What this driver answers at all; a missing duty is refused in words beforehand."),
          QV_F(cancel_discards_transaction, "Whether cancelling a statement inside an open transaction throws the "
                                            "whole transaction away (true for SQLite, false for PostgreSQL)."));
