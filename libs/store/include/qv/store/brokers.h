// Broker rows: `brokers` with its address list in `broker_endpoints`, read
// into BrokerConfig records. The tunnel, host-key and encryption columns are
// read by the connection rows' group readers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/broker.h"
#include "qv/store/connections.h"

namespace qv::store {

inline constexpr std::string_view broker_columns =
    "id, name, kind, virtual_host, username, production, project_id, tunnel_host, tunnel_port, "
    "tunnel_username, tunnel_auth, tunnel_key_path, host_key, registry_url, registry_username, tls, "
    "tls_ca_file";

// The address list of one broker, or none when one of its addresses was out
// of range.
using EndpointLists = std::map<std::string, std::optional<std::vector<Endpoint>>>;

// Every broker's addresses in ordinal order; the caller holds the store lock.
sql::SqlResult<EndpointLists> load_broker_endpoints(sql::Db& db);

sql::SqlResult<std::optional<RegistryConfig>> registry_of(const sql::Stmt& row);

namespace brokers {
// A configuration, or none when the row was passed over (already logged).
sql::SqlResult<std::optional<BrokerConfig>> to_config(const sql::Stmt& row, const EndpointLists& lists);
}  // namespace brokers

// Every broker this build can represent, by name then id.
StoreResult<std::vector<BrokerConfig>> load_brokers(Store& store);

// One broker by id under one hold of the lock: "no broker with id ..." or
// "broker ... needs a client this build does not have" (Internal).
StoreResult<BrokerConfig> load_broker(Store& store, std::string_view id);

// One broker by id, telling a missing row from one this build cannot
// represent, so that each caller words them itself.
struct BrokerRow {
  enum class State : std::uint8_t { Found, Missing, Unrepresentable };
  State state = State::Missing;
  std::optional<BrokerConfig> config;  // with Found
};
StoreResult<BrokerRow> read_broker_row(Store& store, std::string_view id);

// Writes the whole row (an upsert on its id) and replaces its address list,
// in one transaction; a failed statement rolls both back. No secret goes
// into either table.
StoreResult<void> save_broker_row(Store& store, const BrokerConfig& config);

// Deletes the row; its addresses go with it by the table's cascade. An id
// with no row is no failure.
StoreResult<void> delete_broker_row(Store& store, std::string_view id);

}  // namespace qv::store
