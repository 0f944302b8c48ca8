#include "qv/sqltext/kinds.h"

#include <array>

namespace qv::sqltext {

namespace {
constexpr std::array<std::string_view, kKindCount> kKindNames = {
    "postgres",   "sqlite", "mysql",     "mssql", "cassandra",     "redis", "mongo",     "duckdb",
    "clickhouse", "odbc",   "flightsql", "trino", "elasticsearch", "hana",  "snowflake", "oracle"};
}

int severity(StatementClass c) {
  switch (c) {
    case StatementClass::Read: return 0;
    case StatementClass::Write: return 1;
    case StatementClass::Unknown: return 2;
    case StatementClass::UnguardedWrite: return 3;
    case StatementClass::Destructive: return 4;
  }
  return 2;
}

StatementClass stronger(StatementClass first, StatementClass second) {
  return severity(second) > severity(first) ? second : first;
}

std::optional<Dialect> dialect_for(Kind kind) {
  switch (kind) {
    case Kind::Postgres:
    case Kind::Cassandra: return Dialect::Postgres;
    case Kind::Sqlite: return Dialect::Sqlite;
    case Kind::Mysql: return Dialect::Mysql;
    case Kind::Mssql: return Dialect::Mssql;
    case Kind::Redis:
    case Kind::Mongo: return std::nullopt;
    case Kind::Duckdb: return Dialect::Duckdb;
    case Kind::Clickhouse: return Dialect::Clickhouse;
    case Kind::Oracle: return Dialect::Oracle;
    case Kind::Odbc:
    case Kind::Flightsql:
    case Kind::Trino:
    case Kind::Elasticsearch:
    case Kind::Hana:
    case Kind::Snowflake: return Dialect::Generic;
  }
  return std::nullopt;
}

ConsoleLanguage console_language(Kind kind) {
  if (kind == Kind::Redis) return ConsoleLanguage::Lines;
  if (kind == Kind::Mongo) return ConsoleLanguage::Documents;
  return ConsoleLanguage::Statements;
}

std::string_view kind_name(Kind kind) { return kKindNames[static_cast<int>(kind)]; }

std::optional<Kind> kind_from_name(std::string_view name) {
  for (int i = 0; i < kKindCount; ++i)
    if (kKindNames[i] == name) return static_cast<Kind>(i);
  return std::nullopt;
}

std::string_view class_name(StatementClass c) {
  switch (c) {
    case StatementClass::Read: return "read";
    case StatementClass::Write: return "write";
    case StatementClass::UnguardedWrite: return "unguardedWrite";
    case StatementClass::Destructive: return "destructive";
    case StatementClass::Unknown: return "unknown";
  }
  return "unknown";
}

}  // namespace qv::sqltext
