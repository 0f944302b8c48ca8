// Every sentence the Redis driver says to a person, in one place. Public
// because the tests compare what the driver answers with them.
#pragma once

#include <string>
#include <string_view>

#include "qv/driver/messages.h"

namespace qv::driver::redis {

inline constexpr std::string_view kOwnSocket =
    "this is one of the sockets this window is holding, and closing it from here would drop the window rather "
    "than disconnect it";
inline constexpr std::string_view kThroughJumpHost =
    "this build's Redis driver opens its own socket and cannot send a connection through a jump host";
inline constexpr std::string_view kCaUnreadable =
    "encryption cannot be set up: the CA file cannot be read as certificates";
inline constexpr std::string_view kConnectTimeout = qv::driver::msg::kConnectTimeout;
inline constexpr std::string_view kUnclosedQuote = "a quoted argument on this line never closes";
// CLIENT REPLY OFF and SKIP, refused on every connection.
inline constexpr std::string_view kRepliesSilenced =
    "CLIENT REPLY OFF and SKIP are not sent: this program reads one reply for every command, and a connection "
    "that stops replying would leave every later command waiting for an answer that never comes";
// RESET, refused on every connection.
inline constexpr std::string_view kLogsOut =
    "RESET is not sent: it logs this connection out and puts it back on database 0 and the older protocol, and a "
    "connection logged out answers every later command with NOAUTH until the session is opened again";
// QUIT, refused on every connection.
inline constexpr std::string_view kCloses =
    "QUIT is not sent: the server would close this connection's socket, and every later command would fail until "
    "the session is opened again; Disconnect ends the session";
// MONITOR, SYNC and PSYNC, refused on every connection; after the name.
inline constexpr std::string_view kStreamsTail =
    " is not sent: this program reads one reply for every command, and the server would turn this connection into "
    "a stream of its own that later commands would read as their replies";
// HELLO 2, refused on every connection.
inline constexpr std::string_view kOlderProtocol =
    "HELLO 2 is not sent: this connection speaks version 3 of the protocol, and on version 2 the messages of a "
    "subscription would arrive as the replies of later commands";
inline constexpr std::string_view kPathShape =
    "this driver's tree addresses a key as a database and a name, and was handed a path of another shape";

// A reply of a shape the command never answers: "the server answered SCAN
// with something other than a cursor and a list of keys".
inline std::string unexpected_reply(std::string_view command, std::string_view what) {
  return "the server answered " + std::string(command) + " with " + std::string(what);
}
inline constexpr std::string_view kNotCursorAndKeys = "something other than a cursor and a list of keys";
inline constexpr std::string_view kNotCursorAndList = "something other than a cursor and a list";
inline constexpr std::string_view kKeyNotString = "a key that is not a string";
inline constexpr std::string_view kItemNotString = "an item that is not a string";
inline constexpr std::string_view kNotText = "something other than text";
inline constexpr std::string_view kNotNumber = "something other than a number";

// A key read twice by its type, and changed both times between its type and its value.
inline constexpr std::string_view kKeyKeptChanging =
    "this key changed while it was read, and again when it was read once more by its new type, so no reading of "
    "it is shown: read it again";

// A command the server blocks on, still unanswered past the wait it asked
// for (in seconds, as a person reads them) and the response time-out: it was
// unblocked on the server before the program stopped waiting.
inline std::string blocked_past_its_wait(std::string_view seconds) {
  return "the server did not answer within the wait this command asked for (" + std::string(seconds) +
         " s) and the response timeout of 0.5 seconds after it; the command was ended on the server, so it takes "
         "nothing more";
}

// The server's answer to a blocking command the program ended did not come
// within the response time-out after the end (a network that lost the
// socket's traffic): the console socket is taken for lost, and this is the
// failure of that line and of every later one on the socket. One sentence
// for each of what the end found: the command unblocked before it took
// anything (CLIENT UNBLOCK answered 1); the command no longer held (it
// answered 0: the server had served it, so what it took is gone from the
// server and never reached the program); the unblock refused or not
// askable, so that the socket itself was let go.
inline constexpr std::string_view kAnswerLostAfterUnblock =
    "the blocking command was ended on the server before it took anything, but the server's answer did not arrive "
    "within the response timeout of 0.5 seconds after that, so this connection's console socket was taken for lost";
inline constexpr std::string_view kAnswerLostAfterServed =
    "the server had already served the blocking command when the program ended it, so the command may have taken "
    "an element, an entry or a message, and its answer did not arrive within the response timeout of 0.5 seconds "
    "after that: this connection's console socket was taken for lost, and what the command took is not shown";
inline constexpr std::string_view kAnswerLostAfterLetGo =
    "the blocking command could not be ended on the server, so its socket was let go, and the server's last answers "
    "did not arrive within the response timeout of 0.5 seconds after that: the command may have taken an element, "
    "an entry or a message that is not shown, and this connection's console socket was taken for lost";

// A blocking command that could not be ended on the server (the user may
// not send CLIENT UNBLOCK) was stopped by letting its console socket go,
// and no console socket could be opened in its place (the server's or the
// network's words after the colon): the answer of that command's end and
// of every later console line, until the session is opened again.
inline std::string console_not_reopened(std::string_view why) {
  return "the blocking command could not be ended on the server, so it was stopped by closing its console socket "
         "before it took anything, and no new console socket could be opened, so this session must be opened "
         "again: " +
         std::string(why);
}

// A key of a type this build does not read.
inline std::string unread_type(std::string_view type) {
  return "this build reads the six types Redis answers `TYPE` with, and this key holds `" + std::string(type) + "`";
}

}  // namespace qv::driver::redis
