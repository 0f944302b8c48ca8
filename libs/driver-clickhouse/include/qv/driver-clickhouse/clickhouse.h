// The ClickHouse driver, over the server's HTTP interface through the
// program's HTTP client (qv_http). This header holds the driver's factory and
// its pure pieces (the JSON row reader, cell texts, type classes, quoting,
// the request's shape, the server's exceptions inside a body, the chunk
// reader, the plan reader and the catalogue's row readings), which the tests
// reach without a server.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv/driver/chunks.h"
#include "qv/driver/driver.h"
#include "qv/driver/http/messages.h"
#include "qv/http/client.h"
#include "qv/secrets/secret_text.h"
#include "qv/driver-clickhouse/messages.h"

namespace qv::rt {
class Runtime;
}

namespace qv::driver::clickhouse {

std::shared_ptr<DatabaseDriver> make_clickhouse_driver(rt::Runtime& runtime);

// ---- fixed texts ------------------------------------------------------------------

// The row form of a dumped relation: every value is text between single
// quotes with each backslash and each single quote doubled.
inline constexpr std::uint8_t kBackslashQuotedText = 1;

// ---- JSON rows ----------------------------------------------------------------------

struct JsonMember;
// One JSON value as a row reader keeps it. Numbers keep their source text.
struct JsonValue {
  enum class Kind : std::uint8_t { Null, False, True, Number, String, Array, Object } kind = Kind::Null;
  std::string text;              // String: unescaped; Number: as written
  std::vector<JsonValue> items;  // Array
  // Object: sorted by key; a repeated key keeps each of its values, in the
  // document's order.
  std::vector<JsonMember> members;
};
struct JsonMember {
  std::string key;
  JsonValue value;
};

// One JSON document: white space, one value (any value when `any_top`, else
// an array), white space; arrays and objects at most 127 levels deep.
// The error is the reader's description (what was expected, line and column).
Result<JsonValue, std::string> parse_json(std::string_view text, bool any_top = true);
// One line as a JSON array, its elements.
Result<std::vector<JsonValue>, std::string> parse_json_row(std::string_view line);
// The text of a cell: none for null; "true"/"false"; a number's digits (an
// integer that fits 64 bits as written, any other number in its shortest
// form); a string itself; an array or object as compact JSON, keys sorted
// (a repeated key once for each of its values).
std::optional<std::string> json_cell_text(const JsonValue& value);
std::string compact_json(const JsonValue& value);
// Reads a line that is one JSON array (as parse_json_row reads it) straight
// into the row that `rows` builds, one cell for each element with the text
// json_cell_text gives it, and ends the row: no value tree is made for a
// row of plain values. False, with the row abandoned, when the line is no
// such array (parse_json_row then tells why) or holds bytes that are not
// UTF-8 (the line is then read repaired).
bool read_json_row_into(std::string_view line, ChunkBuilder& rows);

// Bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// ---- names, types, requests ------------------------------------------------------------

// A backquote, the name with each backquote and each backslash doubled, a
// backquote.
std::string backtick_identifier(std::string_view name);
std::string backtick_qualified_name(std::string_view database, std::string_view relation);
ValueClass clickhouse_value_class(std::string_view type_name);
// A node kind by table engine: "View", "MaterializedView", else a table.
NodeKind engine_kind(std::string_view engine);
// A parameter value as the HTTP interface reads it: a backslash before each
// backslash, single quote, backquote, tab and line feed.
std::string escape_parameter(std::string_view value);
// "kill query where query_id = '...' sync" with the id's backslashes and
// single quotes doubled.
std::string kill_statement(std::string_view query_id);
// "%", the lower-cased needle with "%", "_" and backslash escaped, "%". A
// capital sigma lowers to the final form where the server's lowerUTF8 would
// put it: after a cased letter and before none.
std::string like_pattern(std::string_view needle);

// What a client is fixed to at open.
struct ClientSetup {
  std::string address;  // "http(s)://host:port/"
  std::string user;
  std::optional<secrets::SecretText> password;  // in a zeroing holder for the connection's life
  std::optional<std::string> database;
};

// The HTTP client's options for one connection: the TLS trust, a pooled
// connection idle 2 s closed, keep-alive after 60 s, and the connect
// time-out the open was given (at least one second).
http::ClientOptions client_options(std::shared_ptr<const tls::TlsClientConfig> trust,
                                   std::chrono::seconds connect_timeout);

// The HTTP request of one statement: URL parameters default_format,
// database, query_id and the three settings; the user header always, the key
// header only with a password; the statement as the body, or a form with
// "query" first and one "param_<name>" field per parameter.
http::Request statement_request(const ClientSetup& setup, std::string_view format, std::string statement,
                                const std::vector<std::pair<std::string, std::string>>& params,
                                const std::optional<std::string>& query_id);

// The error text of a client failure: the server's exception text when the
// server answered one (an error status's body beginning "Code: " and a
// digit), else the client's words (for another error status, the status and
// an excerpt of the body); URL credentials removed either way.
std::string client_error_text(const http::Error& e);
// Cancelled for a killed query ("QUERY_WAS_CANCELLED", "Code: 394"), a
// retriable Connection for a connection not made or lost, else Query.
AppError classify_clickhouse_error(const http::Error& e);
// The open's probe failure: PasswordNeeded for a refused login, the TLS
// wording for a TLS failure, else Connection (retriable for a network
// failure or an expired time-out).
AppError classify_probe_error(const http::Error& e);

// ---- the server's exception inside a successful body ------------------------------

// Watches the lines of a body for an exception the server wrote after rows:
// a block opened by a line "__exception__" (followed by the exception tag on
// servers that send one) running to its length-and-tag line or the body's
// end; a line beginning "Code: " and a digit; a line that is a JSON object
// with a member "exception".
class ExceptionScan {
 public:
  explicit ExceptionScan(std::optional<std::string> tag = std::nullopt) : tag_(std::move(tag)) {}
  // True when the line belongs to an exception (then it is not a row).
  bool look(std::string_view line);
  // The exception's text once it is complete.
  std::optional<std::string> found() const { return complete_ ? std::optional<std::string>(text_) : std::nullopt; }
  // At the body's end: an open block is complete.
  std::optional<std::string> at_end() const;
  // Whether no exception has begun: look() then takes no line that opens
  // with "[" (a row) and changes nothing for it.
  bool idle() const { return !in_block_ && !complete_; }

 private:
  std::optional<std::string> tag_;
  bool in_block_ = false;
  bool tag_seen_ = false;
  bool complete_ = false;
  std::string text_;
};

// ---- result chunks ----------------------------------------------------------------------

inline constexpr std::size_t kChunkRowsCh = 500;

// A failure while reading a body: the server's exception or a format error.
struct ReadFailure {
  AppError error;
};

// Turns the pieces of a JSONCompactEachRowWithNamesAndTypes body into chunk
// items: names line, types line, then rows; a chunk is taken after a piece
// once 500 rows or more are pending. The lines a piece completes are read
// where they lie; only a line cut by the piece's end is held over.
class ChunkReader {
 public:
  ChunkReader(std::string request_id, bool whole_cells, std::optional<std::string> exception_tag = std::nullopt);
  // A chunk due after this piece, a failure, or nothing.
  std::variant<std::monostate, ChunkItem, ReadFailure> feed(std::string_view piece);
  // The final items at the body's end: maybe a chunk, then the end; or a failure.
  std::variant<std::vector<ResultItem>, ReadFailure> finish();

 private:
  std::optional<ReadFailure> read_line(std::string_view raw);
  std::optional<ReadFailure> read_lines(std::string_view lines);
  ChunkBuilder& rows();

  std::string request_id_;
  bool whole_;
  ExceptionScan scan_;
  std::string buffer_;  // the text after the last line feed so far
  std::string repaired_;
  int stage_ = 0;  // 0 names, 1 types, 2 rows
  std::vector<std::string> names_;
  // The rows pending, made with the columns when the types line comes.
  std::optional<ChunkBuilder> rows_;
};

// ---- catalogue rows and what is made of them ---------------------------------------------

using CatalogRow = std::vector<std::optional<std::string>>;
// A JSONCompactEachRow body as rows of exactly `width` cells.
Result<std::vector<CatalogRow>, AppError> catalog_rows(std::string_view body, std::size_t width);

std::vector<TreeNode> database_nodes(const std::vector<CatalogRow>& rows);
std::vector<TreeNode> relation_nodes(std::string_view database, const std::vector<CatalogRow>& rows);
std::vector<TreeNode> column_nodes(std::string_view database, std::string_view table,
                                   const std::vector<CatalogRow>& rows);
std::vector<TreeNode> search_hits(const std::vector<CatalogRow>& rows);
// The three readings of a snapshot (relations, columns, indices).
SchemaSnapshot snapshot_of(std::string_view database, const std::vector<CatalogRow>& relations,
                           const std::vector<CatalogRow>& columns, const std::vector<CatalogRow>& indices);
// A position cell: "+" and digits up to 4294967295, else 0.
std::uint32_t position_of(const std::optional<std::string>& cell);
// A create text without trailing white space and then trailing semicolons.
std::string trimmed_create(std::string_view text);
// One dumped relation from its create text and its column names.
DumpRelation dump_relation(std::string_view database, std::string_view table, std::string create,
                           const std::vector<std::string>& columns);

// ---- plans -------------------------------------------------------------------------------

Result<QueryPlan, AppError> plan_of(std::string_view body);
PlanNode plan_node_of(const JsonValue& value);

// ---- the statement texts -------------------------------------------------------------------

namespace sql {
inline constexpr std::string_view kProbe = "select 1";
inline constexpr std::string_view kDatabases =
    "select name, if(name = currentDatabase(), 'yes', '') from system.databases      order by name";
inline constexpr std::string_view kTables =
    "select name, engine, total_rows from system.tables where database = {db: String} order by name";
inline constexpr std::string_view kColumns =
    "select name, type, default_kind, default_expression, is_in_primary_key from system.columns where database = "
    "{db: String} and table = {tbl: String} order by position";
// The stored name is lowered by the whole Unicode mapping, as the needle
// is: the server's lower() maps ASCII letters only, so a name with a capital
// outside ASCII would never match its own lowered needle.
inline constexpr std::string_view kSearch =
    "select database, name, engine from system.tables where lowerUTF8(name) like {needle: String} order by name "
    "limit {cap: UInt32}";
inline constexpr std::string_view kSnapshotRelations =
    "select name, engine from system.tables where database = {db: String} order by name";
inline constexpr std::string_view kSnapshotColumns =
    "select table, name, type, default_expression, position from system.columns where database = {db: String} "
    "order by table, position";
inline constexpr std::string_view kSnapshotIndices =
    "select table, name, expr from system.data_skipping_indices where database = {db: String} order by table, name";
inline constexpr std::string_view kDumpTables =
    "select name from system.tables where database = {db: String} and engine not in ('View', 'MaterializedView') "
    "order by name";
inline constexpr std::string_view kShowCreate = "show create table {db: Identifier}.{tbl: Identifier}";
inline constexpr std::string_view kExplainPrefix = "explain json = 1, indexes = 1 ";
}  // namespace sql

}  // namespace qv::driver::clickhouse
