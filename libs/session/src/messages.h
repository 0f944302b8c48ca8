// Every sentence the session engine says.
#pragma once

#include <string_view>

#include "qv/core/connection.h"

namespace qv::session {

namespace msg {
inline constexpr std::string_view read_only =
    "this connection is marked read-only, and only statements that read are sent from it";
// Client libraries take a statement as a C string: a text cut at its first
// zero byte would run another statement than the one checked and shown.
inline constexpr std::string_view zero_byte = "a zero byte cannot go into a statement";
inline constexpr std::string_view grid_field_tail =
    " above the grid could not be read as SQL for this statement: each field takes one expression and nothing "
    "beside it";
inline constexpr std::string_view no_session = "no session with id ";
inline constexpr std::string_view result_cut_short = "the result stopped before the server said it was complete";
inline constexpr std::string_view value_not_whole_head = "a value in column ";
inline constexpr std::string_view value_not_whole_middle = " is longer than this driver can read whole (";
inline constexpr std::string_view value_not_whole_tail = " bytes), so nothing was written from it";
inline constexpr std::string_view session_registry_poisoned = "session registry poisoned";
inline constexpr std::string_view request_registry_poisoned = "request registry poisoned";
inline constexpr std::string_view not_begun = "this request was not begun";
inline constexpr std::string_view request_closed = "the request was closed while it was running";
inline constexpr std::string_view stopped_acknowledging = "the interface stopped acknowledging result chunks";
inline constexpr std::string_view no_offset = "this statement cannot be read on from an offset";
inline constexpr std::string_view copy_without_data =
    "copy from stdin reads its rows from the lines written after the statement, up to a line holding only \\.; "
    "none follow this one, and this console has no standard input to read them from";
inline constexpr std::string_view copy_not_fed =
    "copy from stdin reads its rows from the client's standard input, and this console feeds it only on a "
    "PostgreSQL connection";
// After the command's name ("\connect").
inline constexpr std::string_view psql_command_tail =
    " is a command of psql's own, not SQL, so nothing of this text was sent; of psql's commands this console "
    "carries out only \\restrict and \\unrestrict, and only between the statements of a script";
inline constexpr std::string_view chunks_poisoned = "the collected chunks are poisoned";
inline constexpr std::string_view count_no_number = "the count returned no number";
inline constexpr std::string_view drain_over_budget = "a cancelled statement did not end within its budget";
inline constexpr std::string_view drain_failed = "draining an abandoned result ended with a failure of its own";
inline constexpr std::string_view close_gone = "closing a session that is already gone";
inline constexpr std::string_view close_held =
    "a statement that did not stop still holds a closed session's connection; it is dropped when the statement "
    "ends";
// A request that waited for its connection behind a statement the person
// left: the session was closed meanwhile.
inline constexpr std::string_view closed_while_waiting =
    "this session was closed while this waited for its connection, so nothing of it was sent";
// A connection whose cancel went out and may still reach the server.
inline constexpr std::string_view connection_given_up =
    "the cancel sent for a statement you stopped may still reach the server, where it would stop the next "
    "statement: this connection was given up, so open it again";
inline constexpr std::string_view close_end_held =
    "the statement that held a closing session's connection could not be ended on the server in time";
// With the error's own text in a field beside it.
inline constexpr std::string_view close_end_held_failed =
    "the statement that held a closing session's connection could not be ended on the server";
inline constexpr std::string_view file_tunnel =
    "a file database is opened on this machine and has nothing to tunnel to";
inline constexpr std::string_view no_tunnels = "this build opens no SSH tunnels";
inline constexpr std::string_view jump_host_ended = "the jump host's connection has ended";
// Before the tunnel's own words for why its connection ended.
inline constexpr std::string_view channel_refused = "ssh channel refused: ";
inline constexpr std::string_view refused_password = "the server refused that password: ";
inline constexpr std::string_view no_sessions_duty = "this driver reports nothing about who else is connected";
inline constexpr std::string_view no_cancel_session_duty =
    "this driver cannot stop the statement another session is running";
inline constexpr std::string_view no_end_session_duty = "this driver cannot close somebody else's connection";
inline constexpr std::string_view tree_level = "reading a tree level";
// A comparison's reading of a relation's rows.
inline constexpr std::string_view reading_too_heavy = "this relation holds more than a comparison can keep in memory";
inline constexpr std::string_view key_beyond_reading = "the key names a column this reading has not got";
inline constexpr std::string_view no_usable_key =
    "this relation has no primary key and no unique index, so its rows cannot be told apart";
}  // namespace msg

namespace target {
inline constexpr std::string_view session = "quorvantel_session";
inline constexpr std::string_view pump = "quorvantel_session::pump";
inline constexpr std::string_view structure = "quorvantel_session::structure";
}  // namespace target

}  // namespace qv::session
