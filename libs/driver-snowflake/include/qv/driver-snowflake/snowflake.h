// The Snowflake driver, over the service's REST interface through the
// program's HTTP client (qv_http): a login that yields a session token, one
// request per statement (and, for a statement still running, requests of
// its result's address until it comes), results read inline as JSON rows or as an Arrow
// rowset (a result sent in parts is refused, not fetched). This header holds
// the driver's factory and its pure pieces (addresses, the login body, reply
// errors, the rowset reader, cell texts, the catalogue's statements and
// readings), which the tests reach without a service.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/json.h"
#include "qv/secrets/secret_text.h"
#include "qv/driver/driver.h"
#include "qv/driver/http/messages.h"
#include "qv/driver-snowflake/messages.h"

namespace qv::rt {
class Runtime;
}
namespace qv::arrow {
class ArrayView;
}

namespace qv::driver::snowflake {

std::shared_ptr<DatabaseDriver> make_snowflake_driver(rt::Runtime& runtime);

// ---- fixed texts ------------------------------------------------------------------

// ---- login ----------------------------------------------------------------------------

// "scheme://host:port": https unless the host says http:// (refused while
// encrypting); the prefix is taken off in any letter case.
Result<std::string, AppError> base_address(std::string_view host, std::uint16_t port, bool encrypt);
// The host without its scheme up to its first dot; an IPv4 address whole.
std::string account_name(std::string_view host);
// "/session/v1/login-request?" and, with a database, "databaseName=" and the
// database form-urlencoded.
std::string login_path(std::string_view database);
std::string form_urlencode(std::string_view text);
// The login's body: compact JSON, keys in ascending byte order, in a zeroing
// holder (it carries the password).
secrets::SecretText login_body(std::string_view account, std::string_view application, std::string_view database,
                               std::string_view user, std::string_view password);
// "Snowflake Token=\"...\"" in a zeroing holder, or none when the token holds
// a control character (a CR or LF would split the header; libcurl sends what
// it gets).
std::optional<secrets::SecretText> token_header(std::string_view token);
// Whether a member of the login's answer holds a credential: "token",
// "masterToken", "idToken" and every other key ending in "token" (letter case
// aside). Their values are taken out before the answer is parsed.
bool names_token(std::string_view key);
// A refused login's or statement's reply: PasswordNeeded for 401, 403 and a
// "code" beginning "390", else Connection (retriable from status 500).
AppError error_from_reply(long status, const Json& reply);
// A statement refused with any other status: Query with the service's
// message, its five-character SQL state and the position of line and pos.
AppError statement_error(const Json& reply, std::string_view statement);
std::string statement_body(std::string_view statement);
// A reply saying the statement is still running (code "333333" or
// "333334"): the path its result is asked for at, or the empty text when
// "data" then "getResultUrl" is not a path of the same service. None for
// any other reply.
std::optional<std::string> result_path_of(const Json& reply);

// ---- rowsets ------------------------------------------------------------------------

struct RowTypeColumn {
  std::string name;
  std::string type = "unknown";
  std::uint32_t scale = 0;
  friend bool operator==(const RowTypeColumn&, const RowTypeColumn&) = default;
};
struct RowsetReading {
  std::vector<RowTypeColumn> columns;
  std::vector<Row> rows;
};

// The inline result of a successful reply: JSON rows or an Arrow rowset.
Result<RowsetReading, AppError> read_rowsets(const Json& reply);
// A fixed column's all-digit text with its decimal point put in.
std::optional<std::string> fixed_cell_text(std::optional<std::string> cell, const RowTypeColumn* column);
// Strict RFC 4648 base64 (padding required and canonical).
Result<std::string, std::string> decode_base64(std::string_view text);

// A date, time, timestamp or boolean cell of the JSON rowset in the text the
// program's Arrow display gives such values (the service writes a date as
// days, a time or timestamp as seconds with its fraction, a zoned one with
// its offset in minutes plus 1440, a boolean as 1 or 0); any other cell, or
// one in another form, unchanged.
std::optional<std::string> json_value_text(std::optional<std::string> cell, const RowTypeColumn* column);
// The same texts from a slot of the Arrow rowset in the service's forms (a
// scaled integer, a struct of epoch, fraction and zone); none for a column
// of another type or a slot in another form, which the display formatter
// shows.
std::optional<std::string> arrow_value_text(const arrow::ArrayView& v, std::int64_t row, const RowTypeColumn* column);

ValueClass class_for_native(std::string_view type);
std::vector<ColumnMeta> column_metas(const std::vector<RowTypeColumn>& columns);

// ---- the catalogue ------------------------------------------------------------------

std::string quote_identifier(std::string_view name);
std::string quote_string_literal(std::string_view text);

namespace sql {
inline constexpr std::string_view kDatabases = "show databases";
std::string schemas(std::string_view database);
std::string relations(std::string_view database, std::string_view schema);
std::string columns(std::string_view database, std::string_view schema, std::string_view table);
std::string search(std::string_view database, std::string_view needle, std::uint32_t limit);
std::string snapshot(std::string_view database, std::string_view schema);
}  // namespace sql

// The nodes one level below `path` from that level's reading.
std::vector<TreeNode> nodes_of(const ObjectPath& path, const RowsetReading& reading);
std::vector<TreeNode> search_hits(std::string_view database, const RowsetReading& reading);
SchemaSnapshot snapshot_of(std::string_view schema, const RowsetReading& reading);

}  // namespace qv::driver::snowflake
