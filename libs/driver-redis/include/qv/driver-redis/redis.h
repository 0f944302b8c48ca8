// The Redis driver, on the program's own client of the Redis protocol
// (qv_resp3). This header holds the driver's factory and its pure pieces
// (the open's readings, the console line splitter, the reply tables and cell
// texts, the tree's addresses and keyspace reading, the client list), which
// the tests reach without a server.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/driver/driver.h"
#include "qv/resp3/client.h"
#include "qv/resp3/value.h"
#include "qv/driver-redis/messages.h"

namespace qv::rt {
class Runtime;
class Clock;
}  // namespace qv::rt

namespace qv::driver::redis {

std::shared_ptr<DatabaseDriver> make_redis_driver(rt::Runtime& runtime);

// A test's seam: on each reading of a key by the Redis connection `c`,
// `hook` runs after the key's TYPE has answered and before its value is read,
// so a test can change the key between the two steps.
void when_key_typed(DriverConnection& c, std::function<void(const std::string& key)> hook);
// A test's seam: when a blocking command of `c` is to be unblocked on the
// server (it was cancelled or given up), `hook` runs first, so a test can
// have the command served in that moment.
void when_unblocking(DriverConnection& c, std::function<void()> hook);
// A test's seam: the clock that times how long `c` waits on a blocking
// command; it must outlive the connection.
void use_clock(DriverConnection& c, rt::Clock& clock);

// ---- opening --------------------------------------------------------------------

// The database field trimmed and read as a signed 64-bit decimal; 0 when it
// is empty or does not read.
std::int64_t database_number(std::string_view field);
// Every character outside "!" to "~" becomes one "-".
std::string clean_client_name(std::string_view name);
// A client failure as AppError Connection: the client's text, retriable
// unless it speaks of a refused password or certificate.
AppError connection_error_from_redis(const resp3::ClientError& e);

// ---- console lines and replies ----------------------------------------------------

// A console line split as a Redis command line; the first argument is the
// command's name.
Result<std::vector<std::string>, AppError> split_console_line(std::string_view line);

// How long a console command may keep its reply waiting on the server:
// the commands the server blocks on (the list, sorted-set and stream forms,
// WAIT and WAITAOF) are waited for as long as they ask, plus the response
// time-out, where every other command has the response time-out alone.
struct BlockWait {
  // What the command asks for; none when it may wait for ever (a time-out of
  // 0, or one this program cannot read, which the server refuses at once).
  std::optional<std::chrono::milliseconds> asked;
  friend bool operator==(const BlockWait&, const BlockWait&) = default;
};
// None for a command that answers at once, or that this program does not
// know (the server's own command table is asked about those).
std::optional<BlockWait> block_wait(const std::vector<std::string>& args);

struct ReplyTable {
  std::vector<ColumnMeta> columns;
  std::vector<Row> rows;
};
ReplyTable reply_table(const resp3::Value& reply);
// The same, taking the reply's strings instead of copying them.
ReplyTable reply_table(resp3::Value&& reply);
// The text of one cell; nested values in brackets and braces.
std::string cell_text(const resp3::Value& value);
// The bytes when they are UTF-8, else "\x" and two hex digits a byte.
std::string bytes_text(std::string_view bytes);
// The table as a stream of chunks of at most 500 rows, columns on the first
// only; a table without rows yields no chunk, only the end.
std::unique_ptr<ResultStream> result_stream(ReplyTable table, std::string request_id, bool whole_values);

// ---- tree addresses and the keyspace ---------------------------------------------

// "db" and a signed decimal ("db+3" and "db03" name 3); none otherwise.
std::optional<std::int64_t> database_of_segment(std::string_view segment);
// The database count CONFIG GET databases answered (a map or a flat list of
// names and values), or 16 when it gives nothing usable in 1..1024.
std::int64_t database_count(const std::optional<resp3::Value>& config_reply);
struct KeyspaceEntry {
  std::int64_t index = 0;
  std::uint64_t keys = 0;
  friend bool operator==(const KeyspaceEntry&, const KeyspaceEntry&) = default;
};
std::vector<KeyspaceEntry> keyspace_entries(std::string_view info);
std::vector<TreeNode> database_nodes(std::int64_t count, const std::vector<KeyspaceEntry>& entries);
// The escaped form of a key: "\\" for a backslash, "\xNN" for a control
// character and for every byte of an ill-formed sequence.
std::string escaped_key(std::string_view key);
// The key's segment in a path: its text, or U+FFFD and the escaped form when
// it is not UTF-8 or begins with U+FFFD.
std::string key_segment(std::string_view key);
// The key's name in the tree: its text when UTF-8, else the escaped form.
std::string key_name(std::string_view key);
// The key's bytes back from its segment; none for a bad escape.
std::optional<std::string> key_from_segment(std::string_view segment);
// Key nodes for sorted keys and their types (fewer types: the rest get none).
std::vector<TreeNode> key_nodes(std::string_view db_segment, const std::vector<std::string>& keys,
                                const std::vector<std::string>& types);

// ---- key reading ------------------------------------------------------------------

// A non-empty array whose every element is a two-element array, as a map.
resp3::Value pair_up_reply(resp3::Value reply);

// ---- server sessions --------------------------------------------------------------

std::optional<std::string> client_list_field(std::string_view line, std::string_view key);
std::vector<ServerSession> sessions_from_client_list(std::string_view text, const std::vector<std::string>& own);

}  // namespace qv::driver::redis
