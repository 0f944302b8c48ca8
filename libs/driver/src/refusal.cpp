#include "qv/driver/refusal.h"

#include <array>

namespace qv::driver {

std::string_view display_name(DbKind kind) {
  static constexpr std::array<std::string_view, kDbKindCount> names = {
      "PostgreSQL", "SQLite",        "MySQL",     "SQL Server",    "Cassandra", "Redis",
      "MongoDB",    "DuckDB",        "ClickHouse", "ODBC",         "Arrow Flight SQL",
      "Trino",      "Elasticsearch", "SAP HANA",  "Snowflake",     "Oracle"};
  return names[static_cast<std::size_t>(kind)];
}

std::string refusal_text(DbKind kind, std::string_view phrase, std::string_view reason) {
  std::string s;
  switch (kind) {
    case DbKind::Flightsql:
      s.append("Arrow Flight SQL does not answer ").append(phrase).append("; ").append(reason);
      s.append(", and a caller that reached this asked without looking");
      return s;
    case DbKind::Odbc:
      s.append("ODBC does not answer ").append(phrase);
      s.append(": this is a limit of the adapter rather than of the database behind it, and a native driver "
               "would do better where this build has one; ");
      s.append(reason);
      return s;
    default:
      s.append("this build's ").append(display_name(kind)).append(" driver does not answer ").append(phrase);
      s.append("; ").append(reason).append(", ").append("and a caller that reached this asked without looking");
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
