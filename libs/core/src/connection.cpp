#include "qv/core/connection.h"

namespace qv {

namespace {
constexpr std::string_view kDbKindWire[kDbKindCount] = {
    "postgres",   "sqlite", "mysql",     "mssql", "cassandra",     "redis", "mongo",     "duckdb",
    "clickhouse", "odbc",   "flightsql", "trino", "elasticsearch", "hana",  "snowflake", "oracle",
};
}  // namespace

std::string_view wire_name(DbKind k) { return kDbKindWire[static_cast<std::size_t>(k)]; }

std::optional<DbKind> db_kind_from_wire_name(std::string_view name) {
  for (std::size_t i = 0; i < kDbKindCount; ++i)
    if (kDbKindWire[i] == name) return static_cast<DbKind>(i);
  return std::nullopt;
}

bool ConnectionConfig::can_read(SecretSlot slot) const {
  switch (slot) {
    case SecretSlot::DatabasePassword: return !is_file_kind(kind);
    case SecretSlot::KeyPassphrase: return tunnel && std::holds_alternative<TunnelAuth::KeyFile>(tunnel->auth.value);
    case SecretSlot::JumpPassword: return tunnel && std::holds_alternative<TunnelAuth::Password>(tunnel->auth.value);
    case SecretSlot::RegistryPassword: return false;
  }
  return false;
}

}  // namespace qv
