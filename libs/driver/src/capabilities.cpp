#include "qv/driver/capabilities.h"

#include <algorithm>
#include <array>

namespace qv::driver {

namespace {
using D = Duty;
Capabilities make(bool tx, bool discards, std::initializer_list<Duty> duties) {
  return Capabilities{{ResultShape::Rows}, tx, std::vector<Duty>(duties), discards};
}
}  // namespace

Capabilities kind_capabilities_of(DbKind kind) {
  switch (kind) {
    case DbKind::Postgres:
      return make(true, false,
                  {D::Edit, D::Dump, D::InsertScript, D::Search, D::Estimate, D::Cancel, D::Explain, D::Load,
                   D::Diagram, D::Snapshot, D::Usages, D::Sessions, D::Ddl, D::CancelSession, D::EndSession});
    case DbKind::Sqlite:
      return make(true, true,
                  {D::Edit, D::Dump, D::InsertScript, D::Search, D::Estimate, D::Cancel, D::Explain, D::Load,
                   D::Diagram, D::Snapshot});
    case DbKind::Mysql:
      return make(false, false,
                  {D::Edit, D::Dump, D::InsertScript, D::Search, D::Estimate, D::Explain, D::Load, D::Diagram,
                   D::Snapshot, D::Usages, D::Sessions, D::CancelSession, D::EndSession});
    case DbKind::Mssql:
      return make(true, false,
                  {D::Edit, D::Dump, D::InsertScript, D::Search, D::Cancel, D::Explain, D::Diagram, D::Estimate,
                   D::Load, D::Snapshot, D::Usages, D::Sessions, D::EndSession});
    case DbKind::Cassandra: return make(false, false, {D::Dump, D::Search, D::Sessions});
    case DbKind::Redis: return make(false, false, {D::Sessions, D::EndSession});
    case DbKind::Mongo: return make(false, false, {D::Estimate, D::Explain, D::Search, D::Sessions, D::CancelSession});
    case DbKind::Duckdb:
      return make(true, true, {D::Cancel, D::Explain, D::Search, D::Diagram, D::Snapshot, D::Dump, D::Load});
    case DbKind::Clickhouse: return make(false, false, {D::Cancel, D::Explain, D::Search, D::Dump, D::Snapshot});
    case DbKind::Odbc: return make(true, false, {D::Diagram, D::Search});
    case DbKind::Flightsql: return make(true, true, {D::Cancel, D::Search});
    case DbKind::Trino: return make(false, false, {D::Cancel, D::Search});
    case DbKind::Elasticsearch: return make(false, false, {D::Cancel, D::Search, D::Snapshot});
    case DbKind::Hana:
      return make(true, true,
                  {D::Cancel, D::Diagram, D::Dump, D::Explain, D::Load, D::Search, D::Snapshot, D::Usages,
                   D::Sessions, D::CancelSession, D::EndSession});
    case DbKind::Snowflake: return make(false, false, {D::Search, D::Snapshot});
    case DbKind::Oracle:
      return make(true, false,
                  {D::Cancel, D::Diagram, D::Dump, D::Estimate, D::Explain, D::Load, D::Search, D::Snapshot,
                   D::Usages, D::Sessions, D::CancelSession, D::EndSession});
  }
  return make(false, false, {});
}

Capabilities narrowed(const Capabilities& base, bool transactions, std::initializer_list<Duty> keep) {
  Capabilities c;
  c.shapes = base.shapes;
  c.cancel_discards_transaction = base.cancel_discards_transaction;
  c.transactions = transactions;
  for (std::size_t n = 0; n < kDutyCount; ++n) {
    auto d = static_cast<Duty>(n);
    if (base.has(d) && std::find(keep.begin(), keep.end(), d) != keep.end()) c.duties.push_back(d);
  }
  return c;
}

std::string_view wire_name(Duty duty) {
  static constexpr std::array<std::string_view, kDutyCount> names = {
      "edit",    "dump",     "insertScript", "search",   "estimate", "cancel", "explain",      "load",
      "diagram", "snapshot", "usages",       "sessions", "ddl",      "cancelSession", "endSession"};
  return names[static_cast<std::size_t>(duty)];
}

std::string_view wire_name(ServerVariant v) {
  static constexpr std::array<std::string_view, 16> names = {
      "postgres",  "redshift",    "cockroachDb", "mysql",     "mariaDb",    "crateDb",
      "tiDb",      "yugabyte",    "materialize", "greptimeDb", "openGauss", "oceanBase",
      "doris",     "greenplum",   "elasticsearch", "openSearch"};
  return names[static_cast<std::size_t>(v)];
}

}  // namespace qv::driver
