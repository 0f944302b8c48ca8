// Connection rows: the mapping between a row of `connections` and a
// ConnectionConfig, and the store operations on it. Every field has a column
// of its own, read by name; no column is NULL (absent is '', 0 or 'off'). A
// row this build cannot represent is passed over with one warning and stays
// in the table; a column that cannot be read fails the whole operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/connection.h"
#include "qv/store/store.h"

namespace qv::store {

inline constexpr std::string_view connection_columns =
    "id, name, kind, host, port, dbname, username, production, colour, read_only, "
    "share_one_connection, project_id, no_history, tunnel_host, tunnel_port, tunnel_username, "
    "tunnel_auth, tunnel_key_path, host_key, tls, tls_ca_file";

// What a group reader answers besides a column error: the value (or none
// for an absent group), or the row passed over (already logged).
template <class T>
struct GroupRead {
  bool passed_over = false;
  std::optional<T> value;
};

sql::SqlResult<GroupRead<TunnelConfig>> tunnel_of(const sql::Stmt& row);
sql::SqlResult<GroupRead<HostKeyPin>> host_key_of(const sql::Stmt& row);
// None for a mode this build does not know; logs nothing (callers do).
sql::SqlResult<std::optional<TlsMode>> tls_of(const sql::Stmt& row);

// The same groups as they are written, so that what the readers above read
// back is what was written: an absent part is empty text or port 0.
struct GroupColumns {
  std::string tunnel_host, tunnel_username, tunnel_auth, tunnel_key_path;
  std::int64_t tunnel_port = 0;
  std::string host_key;
  std::string tls = "off", tls_ca_file;
};
GroupColumns group_columns(const std::optional<TunnelConfig>& tunnel, const std::optional<HostKeyPin>& host_key,
                           const TlsMode& tls);

// A configuration, or none when the row was passed over (already logged).
sql::SqlResult<std::optional<ConnectionConfig>> to_config(const sql::Stmt& row);

// Every connection this build can represent, by name then id (byte order).
StoreResult<std::vector<ConnectionConfig>> list(Store& store);
StoreResult<std::vector<ConnectionConfig>> list_connections(Store& store);
// One connection by id; Connection "no connection with id ..." or
// "connection ... needs a driver this build does not have".
StoreResult<ConnectionConfig> load_connection(Store& store, std::string_view id);
// Checks the shape (Connection with the rule's sentence) and writes the
// whole row by one upsert on its id.
StoreResult<void> save_connection_row(Store& store, const ConnectionConfig& config);
StoreResult<void> delete_connection_row(Store& store, std::string_view id);

}  // namespace qv::store
