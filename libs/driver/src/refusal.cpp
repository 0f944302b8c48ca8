#include "qv/driver/refusal.h"

#include <array>

namespace qv::driver {

std::string_view display_name(DbKind kind) {
  static constexpr std::array<std::string_view, kDbKindCount> names = {
      "PostgreSQL",    "SQLite",   "MySQL",      "SQL Server", "Cassandra",        "Redis",
      "MongoDB",       "DuckDB",   "ClickHouse", "ODBC",       "Arrow Flight SQL", "Trino",
      "Elasticsearch", "SAP HANA", "Snowflake",  "Oracle"};
  return names[static_cast<std::size_t>(kind)];
}

std::string refusal_text(DbKind kind, std::string_view phrase, std::string_view reason) {
  std::string s;
  switch (kind) {
    case DbKind::Flightsql:
      s.append(refusal_parts::kFlightDoesNotAnswer).append(phrase).append("; ").append(reason);
      s.append(", ").append(refusal_parts::kAskedWithoutLooking);
      return s;
    case DbKind::Odbc:
      s.append(refusal_parts::kOdbcDoesNotAnswer).append(phrase);
      s.append(refusal_parts::kOdbcAdapterLimit);
      s.append(reason);
      return s;
    default:
      s.append(refusal_parts::kThisBuilds).append(display_name(kind)).append(refusal_parts::kDriverDoesNotAnswer);
      s.append(phrase).append("; ").append(reason).append(", ").append(refusal_parts::kAskedWithoutLooking);
      return s;
  }
}

const RefusalPhrases& refusal_phrases(DbKind kind) {
  static constexpr RefusalPhrases kSql{};
  static constexpr RefusalPhrases kAdapters{.explain = phrase::kExecutionPlan};
  static constexpr RefusalPhrases kMysql{.transaction_verb = phrase::kTransactionalVerbs};
  switch (kind) {
    case DbKind::Cassandra:
    case DbKind::Mongo:
    case DbKind::Redis: return kDocumentStorePhrases;
    case DbKind::Flightsql:
    case DbKind::Odbc: return kAdapters;
    case DbKind::Mysql: return kMysql;
    default: return kSql;
  }
}

AppError refusal(DbKind kind, std::string_view phrase, std::string_view reason) {
  return AppError::internal(refusal_text(kind, phrase, reason));
}

}  // namespace qv::driver
