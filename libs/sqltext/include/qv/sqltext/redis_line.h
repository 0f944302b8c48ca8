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

// Whether the arguments switch the connection's replies off (CLIENT REPLY
// OFF or SKIP): every command after them would wait for an answer that never
// comes.
bool silences_replies(const std::vector<std::string>& args);

}  // namespace qv::sqltext
