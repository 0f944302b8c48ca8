// A Redis console line cut into the arguments the server receives, as the
// server's own command-line client cuts one. The statement class of a line
// and the command the Redis driver sends are both made from this one list,
// so that the guard judges exactly the words that go out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::sqltext {

// The line's arguments, in order: bare words as they stand, quoted ones with
// their quotes taken off and their escapes read, the first (the command's
// name) with every byte that begins no UTF-8 character replaced by U+FFFD,
// as it is sent. None when a quote never closes or a closing quote is
// followed by something other than a blank: nothing is sent then. A line of
// blanks has no argument.
std::optional<std::vector<std::string>> redis_arguments(std::string_view line);

// The commands no connection of this program sends, whatever it may do,
// because each would leave the connection unable to answer the commands
// after it as it answered those before:
enum class Unsendable {
  None,
  // CLIENT REPLY OFF or SKIP: every later command would wait for an answer
  // that never comes.
  RepliesSilenced,
  // RESET: the connection is logged out (and put back on database 0 and the
  // older protocol), so every later command is refused for want of a login.
  LogsOut,
  // QUIT: the server closes the socket.
  Closes,
  // MONITOR, SYNC and PSYNC: the socket becomes a stream of the server's
  // own (every command it runs, or its replication), read as the replies of
  // later commands.
  Streams,
  // HELLO 2: the connection is read as speaking version 3 of the protocol,
  // and on version 2 a subscription's messages come as the replies of later
  // commands.
  OlderProtocol,
};
Unsendable unsendable(const std::vector<std::string>& args);

}  // namespace qv::sqltext
