// Message brokers (Kafka, RabbitMQ, NATS): stored and opened beside the
// database connections but never one. The wire records a broker form sends
// and a list draws, the stored record with its conversions and shape check,
// and the description of an open broker client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/connection.h"
#include "qv/core/describe.h"
#include "qv/core/ids.h"

namespace qv {

enum class BrokerKind : std::uint8_t { Kafka, Rabbit, Nats };

// True for RabbitMQ alone: the one kind with a virtual host.
constexpr bool has_virtual_host(BrokerKind k) { return k == BrokerKind::Rabbit; }

// One address of a broker's bootstrap list; a pair, since an IPv6 literal
// holds colons of its own.
struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// Where a schema registry is and who the program is to it; never a password.
struct RegistryConfig {
  std::string url;
  std::string username;
  friend bool operator==(const RegistryConfig&, const RegistryConfig&) = default;
};

// One stored broker as a list draws it: no tunnel and no host key.
struct StoredBroker {
  ConnectionId id;
  std::string name;
  BrokerKind kind = BrokerKind::Kafka;
  std::vector<Endpoint> endpoints;
  std::string virtual_host;
  std::string username;
  bool production = false;
  ProjectId project_id;
  std::optional<RegistryConfig> registry;
  TlsMode tls;
  friend bool operator==(const StoredBroker&, const StoredBroker&) = default;
};

// What a broker form sends to save or to try one.
struct BrokerDraft {
  std::optional<ConnectionId> id;
  std::string name;
  BrokerKind kind = BrokerKind::Kafka;
  std::vector<Endpoint> endpoints;
  std::string virtual_host;
  std::string username;
  bool production = false;
  ProjectId project_id;
  std::optional<RegistryConfig> registry;
  TlsMode tls;
  friend bool operator==(const BrokerDraft&, const BrokerDraft&) = default;
};

// One broker connection as the local store keeps it and the broker drivers
// open it. Never crosses the command boundary.
struct BrokerConfig {
  ConnectionId id;
  std::string name;
  BrokerKind kind = BrokerKind::Kafka;
  std::vector<Endpoint> endpoints;
  std::string virtual_host;
  std::string username;
  bool production = false;
  ProjectId project_id;
  std::optional<RegistryConfig> registry;
  std::optional<TunnelConfig> tunnel;
  std::optional<HostKeyPin> host_key;
  TlsMode tls;

  // The broker's password only with a username; the registry's only with a
  // registry whose username is non-empty.
  bool can_read(SecretSlot slot) const;
  friend bool operator==(const BrokerConfig&, const BrokerConfig&) = default;
};

// One open broker connection, as the interface sees it.
struct OpenBroker {
  ConnectionId connection_id;
  std::string connection_name;
  BrokerKind kind = BrokerKind::Kafka;
  bool production = false;
  bool slow_consumer_drops = false;
  bool topology = false;
};

// The record to save or to try: the draft's fields as they stand, a fresh id
// when the draft has none, and the tunnel and host key of the stored row.
BrokerConfig into_config(BrokerDraft draft, const std::optional<BrokerConfig>& stored);

// The record a list draws; the tunnel and the host key stay behind.
StoredBroker broker_for_listing(BrokerConfig config);

}  // namespace qv

QV_ENUM(qv::BrokerKind, "quorvantel_core::broker", "The three broker products.", QV_V(Kafka, "Kafka."),
        QV_V(Rabbit, "RabbitMQ: reading takes a message off the queue; the one kind with a virtual host."),
        QV_V(Nats, "NATS: core NATS keeps nothing, JetStream can replay."));
QV_RECORD_OPTS(qv::Endpoint, "quorvantel_core::broker", "One address of a broker's bootstrap list.",
               qv::desc::opts().no_rename(), QV_F(host, "Host name or address."), QV_F(port, "TCP port."));
QV_RECORD(qv::RegistryConfig, "quorvantel_core::broker", "Where a schema registry is and who the program is to it.",
          QV_F(url, "The base address, with a scheme."),
          QV_F(username, "Empty where the registry asks for nobody."));
QV_RECORD(qv::StoredBroker, "quorvantel_core::broker", "One stored broker, as a list draws it.",
          QV_F(id, "The row's identity."), QV_F(name, "What the list shows."), QV_F(kind, "The product."),
          QV_F(endpoints, "The bootstrap list, in the order given."),
          QV_F(virtual_host, "RabbitMQ's virtual host; empty for the other kinds."),
          QV_F(username, "Empty where the broker asks for nobody."), QV_F(production, "The production mark."),
          QV_F(project_id, "The project the broker belongs to."),
          QV_F(registry, "The schema registry, or null."), QV_F(tls, "How the connection is encrypted.", qv::desc::Default));
QV_RECORD(qv::BrokerDraft, "quorvantel_core::broker", "What a form sends to save one. An absent identifier creates a broker, a present one edits it; the same draft is sent to try one.",
          QV_F(id, "Absent or null: a broker being created."), QV_F(name, "What the list shows."),
          QV_F(kind, "The product."), QV_F(endpoints, "The bootstrap list, in the order given."),
          QV_F(virtual_host, "RabbitMQ's virtual host; empty for the other kinds."),
          QV_F(username, "Empty where the broker asks for nobody."), QV_F(production, "The production mark."),
          QV_F(project_id, "The project the broker belongs to."), QV_F(registry, "The schema registry, or null."),
          QV_F(tls, "How the connection is encrypted; off when absent.", qv::desc::Default));
QV_RECORD(qv::OpenBroker, "quorvantel_core::feed", "One broker connection that is open, as the interface sees it.",
          QV_F(connection_id, "The stored broker row the client was opened from."),
          QV_F(connection_name, "The stored broker's name."), QV_F(kind, "The product."),
          QV_F(production, "The stored broker's production mark."),
          QV_F(slow_consumer_drops, "Whether not reading fast enough loses messages."),
          QV_F(topology, "Whether this connection can be asked to name what it holds."));
