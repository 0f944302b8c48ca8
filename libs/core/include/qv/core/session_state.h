// A live session as the interface draws it, and the transaction state of
// its connection with the toolbar's transaction commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qv/core/capabilities.h"
#include "qv/core/connection.h"
#include "qv/core/describe.h"
#include "qv/core/ids.h"
#include "qv/core/settings.h"

namespace qv {

struct SessionInfo {
  SessionId id;
  ConnectionId connection_id;
  std::string connection_name;
  bool production = false;
  Access access = Access::ReadWrite;
  CommitMode commit_mode = CommitMode::Auto;
  bool shares_one_connection = false;
  Capabilities capabilities;
  std::optional<ServerVariant> variant;
  std::optional<std::string> release;
  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

enum class TxState : std::uint8_t { Idle, Open, Failed, Unknown };

struct TxStatus {
  TxState state = TxState::Unknown;
  std::optional<std::uint64_t> age_ms;  // only while a transaction is open and not failed
  friend bool operator==(const TxStatus&, const TxStatus&) = default;
};

enum class TxCommand : std::uint8_t { Begin, Commit, Rollback };

struct TxResult {
  TxState before = TxState::Unknown;
  TxStatus after;
  friend bool operator==(const TxResult&, const TxResult&) = default;
};

// A status whose age is carried only where it can be known: in an open
// transaction that has not failed.
inline TxStatus tx_status(TxState state, std::optional<std::uint64_t> age_ms) {
  return TxStatus{state, state == TxState::Open ? age_ms : std::nullopt};
}

}  // namespace qv

QV_RECORD(qv::SessionInfo, "quorvantel_core::session",
          "What the interface needs to draw a live session. The connection itself never crosses.",
          QV_F(id, "The session's identifier; every command on this session names it."),
          QV_F(connection_id, "The saved connection this session was opened on."),
          QV_F(connection_name, "The saved connection's name."),
          QV_F(production, "The saved connection's production flag."),
          QV_F(access, "What this session may send, from the saved connection: the interface disables its "
                       "controls, and the session registry refuses whatever reaches it anyway."),
          QV_F(commit_mode, "How a statement lands on this session; manual on a production connection. "
                            "Changed for this session alone through `set_commit_mode`."),
          QV_F(shares_one_connection, "Whether the working and the catalogue connection are one and the same "
                                      "(then a catalogue read waits for a running statement); set from the "
                                      "handles the session kept."),
          QV_F(capabilities, "What this session's connection answers."),
          QV_F(variant, "Which product the connection reached, where the driver can tell; null where the kind "
                        "says everything."),
          QV_F(release, "The product's own release number (e.g. 17.2), never the banner it came from; null "
                        "where it cannot be asked."));
QV_ENUM(qv::TxState, "quorvantel_core::session",
        "The transaction state of one session; `unknown` where the driver cannot say, never `idle`.",
        QV_V(Idle, "No transaction is open."),
        QV_V(Open, "A transaction is open."),
        QV_V(Failed, "A transaction is open and has failed: a commit here is carried out as a rollback."),
        QV_V(Unknown, "This driver cannot say; the interface says the state is unknown."));
QV_RECORD(qv::TxStatus, "quorvantel_core::session", "",
          QV_F(state, "The session's transaction state."),
          QV_F(age_ms, "Milliseconds since the server's own start of the transaction, as decimal text; null "
                       "outside a transaction and in a failed one.",
               qv::desc::AsText));
QV_ENUM(qv::TxCommand, "quorvantel_core::session", "", QV_V(Begin, "Open a transaction."),
        QV_V(Commit, "Commit the open transaction."), QV_V(Rollback, "Roll the open transaction back."));
QV_RECORD(qv::TxResult, "quorvantel_core::session", "",
          QV_F(before, "The state before the command ran: a commit run while `failed` was a rollback."),
          QV_F(after, "The status after the command ran."));
