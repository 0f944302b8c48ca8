// Database kinds, SQL grammars, console languages and statement classes as the
// SQL text tools see them. These mirror the program's shared records; the
// mapping to those records is a one-to-one cast by position.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::sqltext {

// The sixteen database kinds, in the order of every table indexed by kind.
enum class Kind : std::uint8_t {
  // clang-format off
  Postgres, Sqlite, Mysql, Mssql, Cassandra, Redis, Mongo, Duckdb, Clickhouse,
  Odbc, Flightsql, Trino, Elasticsearch, Hana, Snowflake, Oracle,
  // clang-format on
};
inline constexpr int kKindCount = 16;

// The eight SQL grammars. The numbers 0..3 are the ones the editability
// callers pass (PostgreSQL 0, SQLite 1, MySQL 2, SQL Server 3).
enum class Dialect : std::uint8_t {
  Postgres = 0,
  Sqlite = 1,
  Mysql = 2,
  Mssql = 3,
  Duckdb,
  Clickhouse,
  Oracle,
  Generic,
};

// How the console text of a kind is cut into commands.
enum class ConsoleLanguage : std::uint8_t { Statements, Lines, Documents };

// What running a text would do. Numbers are the classifier's own.
enum class StatementClass : std::uint8_t {
  Read = 0,
  Write = 1,
  UnguardedWrite = 2,
  Destructive = 3,
  Unknown = 4,
};

// Severity rank: read < write < unknown < unguarded write < destructive.
int severity(StatementClass c);
// The stronger of two classes; on equal rank the first.
StatementClass stronger(StatementClass first, StatementClass second);

// The grammar of a kind, or none for Redis and MongoDB.
std::optional<Dialect> dialect_for(Kind kind);
ConsoleLanguage console_language(Kind kind);

// Wire names: "postgres", "sqlite", ...; "read", "write", "unguardedWrite",
// "destructive", "unknown".
std::string_view kind_name(Kind kind);
std::optional<Kind> kind_from_name(std::string_view name);
std::string_view class_name(StatementClass c);

}  // namespace qv::sqltext
