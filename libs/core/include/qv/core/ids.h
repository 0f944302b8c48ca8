// Identifiers: each wraps one text and is a type of its own, so that two
// identifiers of different kinds are never interchangeable in code. On the
// wire every identifier is a plain JSON string; any text is accepted.
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "qv/core/describe.h"

namespace qv {

#define QV_ID_TYPE_(Name)                                        \
  struct Name {                                                  \
    std::string value;                                           \
    friend bool operator==(const Name&, const Name&) = default;  \
    friend auto operator<=>(const Name&, const Name&) = default; \
  }

// One saved database connection, and equally one stored message broker.
QV_ID_TYPE_(ConnectionId);
// One project; the default project's id is "default".
QV_ID_TYPE_(ProjectId);
// One statement request.
QV_ID_TYPE_(RequestId);
// One broker feed.
QV_ID_TYPE_(SubscriptionId);
// One open session on a saved connection.
QV_ID_TYPE_(SessionId);
// This window's own name for a paired machine.
QV_ID_TYPE_(MachineId);

#undef QV_ID_TYPE_

// A fresh random version-4 UUID: 36 characters, lower-case hexadecimal in
// groups of 8-4-4-4-12. Takes its 16 bytes from the operating system's
// cryptographic source; if that cannot deliver, the program stops.
std::string new_uuid_string();

// The fixed id of the default project, "default".
ProjectId default_project_id();

}  // namespace qv

QV_NEWTYPE(qv::ConnectionId, "quorvantel_core::connection",
           "One saved database connection or stored broker, by its minted id.");
QV_NEWTYPE(qv::ProjectId, "quorvantel_core::history", "One project; the default project's id is \"default\".");
QV_NEWTYPE(qv::RequestId, "quorvantel_core::query", "One statement request, minted before the statement starts.");
QV_NEWTYPE(qv::SubscriptionId, "quorvantel_core::feed", "One subscription, named before it starts. The caller mints it.");
QV_NEWTYPE(qv::SessionId, "quorvantel_core::session", "One open session on a saved connection.");
QV_NEWTYPE(qv::MachineId, "quorvantel_core::machine", "This window's own name for a machine on its list.");
