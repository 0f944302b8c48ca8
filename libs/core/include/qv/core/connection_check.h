// The shape rules of saved connections and brokers, the conversion of a
// connection draft into the record to save or try, and the masking of
// passwords in ODBC-style connection strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qv/core/broker.h"
#include "qv/core/connection.h"
#include "qv/core/describe.h"

namespace qv {

// Why a saved record's shape is refused: the connection rules first, then
// the rules only a broker has.
enum class ShapeFault : std::uint8_t {
  HostForbidden,
  HostRequired,
  PortForbidden,
  PortRequired,
  UsernameForbidden,
  UsernameRequired,
  DatabaseRequired,
  TunnelForbidden,
  TunnelHostRequired,
  TunnelPortRequired,
  TunnelUsernameRequired,
  TunnelKeyRequired,
  TunnelPasswordRequired,
  TlsForbidden,
  TlsCaFileRequired,
  EndpointsRequired,
  EndpointHostRequired,
  EndpointPortRequired,
  VirtualHostForbidden,
  RegistryUrlRequired,
  RegistrySchemeRequired,
  RegistryCredentialForbidden,
  BrokerTlsCaFileRequired,
  RegistryPlainHttpForbidden,
};

// The fixed sentence a person reads for a fault.
std::string_view message(ShapeFault f);

// The first rule a connection breaks, or none. Never TunnelPasswordRequired:
// that rule needs the secrets, which the saver applies itself.
std::optional<ShapeFault> check_shape(const ConnectionConfig& c);

// The first rule a broker record breaks, or none.
std::optional<ShapeFault> check_shape(const BrokerConfig& b);

// The record to save or to try: the draft's id, or a fresh one, and every
// other field as it stands.
ConnectionConfig into_config(ConnectionDraft draft);

// Replaces the value of every password attribute ("pwd=", "password=", in
// any letter case, also with blanks before the "=") of an ODBC-style
// connection string by "PWD=***", keeping every other attribute; and the
// password of every URL's user part ("postgres://u:secret@h/db") by "***",
// keeping the user and the rest of the URL.
std::string mask_connection_string_password(std::string_view text);

// Whether the text holds a password attribute, found by the same search as
// the mask: a connection string that does must not be stored as it stands.
bool connection_string_has_password(std::string_view text);

// Whether the text holds a URL whose user part carries a password
// ("scheme://user:password@host"), found as the mask finds it.
bool url_has_password(std::string_view text);

}  // namespace qv

QV_ENUM(qv::ShapeFault, "quorvantel_core::connection", "Why a saved record's shape is refused; one member per rule.",
        QV_V(HostForbidden, "this connection cannot have a host"),
        QV_V(HostRequired, "this connection needs a host"),
        QV_V(PortForbidden, "this connection cannot have a port"),
        QV_V(PortRequired, "this connection needs a port"),
        QV_V(UsernameForbidden, "this connection cannot have a username"),
        QV_V(UsernameRequired, "this connection needs a username"),
        QV_V(DatabaseRequired, "this connection needs a database"),
        QV_V(TunnelForbidden, "this connection cannot go through a tunnel"),
        QV_V(TunnelHostRequired, "the tunnel needs a host"),
        QV_V(TunnelPortRequired, "the tunnel needs a port"),
        QV_V(TunnelUsernameRequired, "the tunnel needs a username"),
        QV_V(TunnelKeyRequired, "the tunnel needs a path to a key file"),
        QV_V(TunnelPasswordRequired, "the tunnel needs a password for the jump host"),
        QV_V(TlsForbidden, "this connection cannot use tls in this build"),
        QV_V(TlsCaFileRequired, "tls verification needs a path to a ca file"),
        QV_V(EndpointsRequired, "this connection needs at least one broker address"),
        QV_V(EndpointHostRequired, "every broker address needs a host"),
        QV_V(EndpointPortRequired, "every broker address needs a port"),
        QV_V(VirtualHostForbidden, "this connection cannot have a virtual host"),
        QV_V(RegistryUrlRequired, "a schema registry needs an address"),
        QV_V(RegistrySchemeRequired, "a schema registry address has to begin with http:// or https://"),
        QV_V(RegistryCredentialForbidden, "a schema registry address cannot carry a password"),
        QV_V(BrokerTlsCaFileRequired, "tls verification needs a path to a ca file"),
        QV_V(RegistryPlainHttpForbidden, "this connection is set to encrypt and its schema registry address says http://"));
