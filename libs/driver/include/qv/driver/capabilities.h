// What each kind can do before any connection exists: the capability table
// of the sixteen kinds, and the narrowing of a record to a list of duties.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "qv/core/connection.h"
#include "qv/driver/records.h"

namespace qv::driver {

// A kind's row of the capability table, known while compiling: drivers
// check against it which operations they must answer (offered.h).
struct KindDuties {
  bool transactions = false;
  bool cancel_discards_transaction = false;
  std::array<Duty, kDutyCount> duties{};  // the first `count`, in the order the driver lists them
  std::size_t count = 0;

  constexpr KindDuties(bool tx, bool discards, std::initializer_list<Duty> listed)
      : transactions(tx), cancel_discards_transaction(discards) {
    for (Duty d : listed) duties[count++] = d;
  }
  constexpr bool has(Duty duty) const {
    for (std::size_t i = 0; i < count; ++i)
      if (duties[i] == duty) return true;
    return false;
  }
};

constexpr KindDuties kind_duties(DbKind kind) {
  using D = Duty;
  switch (kind) {
    case DbKind::Postgres:
      return {true,
              false,
              {D::Edit, D::Dump, D::InsertScript, D::Search, D::Estimate, D::Cancel, D::Explain, D::Load, D::Diagram,
               D::Snapshot, D::Usages, D::Sessions, D::Ddl, D::CancelSession, D::EndSession}};
    case DbKind::Sqlite:
      return {true,
              true,
              {D::Edit, D::Dump, D::InsertScript, D::Search, D::Estimate, D::Cancel, D::Explain, D::Load, D::Diagram,
               D::Snapshot}};
    // MySQL cancels by "kill query" from a second connection, as its own
    // client does; not every product of the family takes it (the flavours).
    case DbKind::Mysql:
      return {false,
              false,
              {D::Edit, D::Dump, D::InsertScript, D::Search, D::Estimate, D::Cancel, D::Explain, D::Load, D::Diagram,
               D::Snapshot, D::Usages, D::Sessions, D::CancelSession, D::EndSession}};
    case DbKind::Mssql:
      return {true,
              false,
              {D::Edit, D::Dump, D::InsertScript, D::Search, D::Cancel, D::Explain, D::Diagram, D::Estimate, D::Load,
               D::Snapshot, D::Usages, D::Sessions, D::EndSession}};
    case DbKind::Cassandra: return {false, false, {D::Dump, D::Search, D::Sessions}};
    // Redis cancels: a command the server blocks on is unblocked there, and
    // every other answers within the response time-out anyway.
    case DbKind::Redis: return {false, false, {D::Cancel, D::Sessions, D::EndSession}};
    case DbKind::Mongo: return {false, false, {D::Estimate, D::Explain, D::Search, D::Sessions, D::CancelSession}};
    case DbKind::Duckdb:
      return {true, true, {D::Cancel, D::Explain, D::Search, D::Diagram, D::Snapshot, D::Dump, D::Load}};
    case DbKind::Clickhouse: return {false, false, {D::Cancel, D::Explain, D::Search, D::Dump, D::Snapshot}};
    case DbKind::Odbc: return {true, false, {D::Diagram, D::Search}};
    case DbKind::Flightsql: return {true, true, {D::Cancel, D::Search}};
    case DbKind::Trino: return {false, false, {D::Cancel, D::Search}};
    case DbKind::Elasticsearch: return {false, false, {D::Cancel, D::Search, D::Snapshot}};
    case DbKind::Hana:
      return {true,
              true,
              {D::Cancel, D::Diagram, D::Dump, D::Explain, D::Load, D::Search, D::Snapshot, D::Usages, D::Sessions,
               D::CancelSession, D::EndSession}};
    case DbKind::Snowflake: return {false, false, {D::Search, D::Snapshot}};
    case DbKind::Oracle:
      return {true,
              false,
              {D::Cancel, D::Diagram, D::Dump, D::Estimate, D::Explain, D::Load, D::Search, D::Snapshot, D::Usages,
               D::Sessions, D::CancelSession, D::EndSession}};
  }
  return {false, false, {}};
}

// Whether the kind's connections end a transaction on Commit or Roll back:
// every kind with transactions, and MySQL, whose sessions the program never
// opens a transaction on but the person can (autocommit turned off, or
// "start transaction"), and the window then offers to end it.
constexpr bool ends_transactions(DbKind kind) { return kind_duties(kind).transactions || kind == DbKind::Mysql; }

// The kind's record, built fresh: shapes [Rows], its transactions flag, its
// duties in the order its driver lists them, and cancelDiscardsTransaction.
Capabilities kind_capabilities_of(DbKind kind);

// `base` keeping only the duties in `keep`, in the order of the duty numbers.
Capabilities narrowed(const Capabilities& base, bool transactions, std::initializer_list<Duty> keep);

// "edit", "insertScript", "cancelSession", ...
std::string_view wire_name(Duty duty);
std::string_view wire_name(ServerVariant variant);

}  // namespace qv::driver
