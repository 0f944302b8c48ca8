// One connection to a server, as that server reports it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qv/core/describe.h"

namespace qv {

struct ServerSession {
  std::string id;
  std::optional<std::string> user;
  std::optional<std::string> application;
  std::optional<std::string> database;
  std::optional<std::string> state;
  std::optional<std::uint32_t> seconds;
  std::optional<std::string> statement;  // somebody else's data: never logged
  bool mine = false;
  std::optional<std::string> ending_id;
  friend bool operator==(const ServerSession&, const ServerSession&) = default;
};

}  // namespace qv

QV_RECORD(qv::ServerSession, "quorvantel_core::session_list", "One connection to the server, as that server reports it.",
          QV_F(id, "The server's identifier of the connection."), QV_F(user, "The user it logged in as."),
          QV_F(application, "The name the client gave itself."), QV_F(database, "The database it is on."),
          QV_F(state, "The server's own word for its state."), QV_F(seconds, "Seconds in that state."),
          QV_F(statement, "The statement the server reports for it."),
          QV_F(mine, "Whether it is one of the asking session's own connections."),
          QV_F(ending_id, "What ending or cancelling it is addressed by; null when it cannot be ended."));
