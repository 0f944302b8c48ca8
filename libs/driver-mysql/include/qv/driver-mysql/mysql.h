// The MySQL-family driver, on libmariadb (Connector/C) through its
// non-blocking calls. The libmariadb headers stay inside this library's
// sources; this header holds the driver's factory and its pure pieces
// (products and duties, quoting and value rendering, column descriptions,
// plan and estimate reading, tree rows, editability, edit statements, thread
// ids), which the tests reach without a server.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/driver/driver.h"

namespace qv::rt {
class Runtime;
}

namespace qv::driver::mysql {

// The driver of the MySQL row.
std::shared_ptr<DatabaseDriver> make_mysql_driver(rt::Runtime& runtime);

// ---- the product reached --------------------------------------------------------------

enum class Flavour : std::uint8_t { Mysql, MariaDb, GreptimeDb, TiDb, OceanBase, Doris };
std::string_view flavour_name(Flavour f);
ServerVariant flavour_variant(Flavour f);
// The marker word the release is read after; none for MySQL and MariaDB.
std::optional<std::string_view> release_marker(Flavour f);
// The release of the product probed, out of the answers of version() and
// the version comment joined by a blank (or version() alone): the core's
// release_of after the flavour's marker.
std::optional<std::string> server_release(std::string_view version_text, Flavour f);
// The first product word the ASCII-lower-cased banner contains; Mysql when none.
Flavour flavour_of_banner(std::string_view banner);
// The product from the two probe answers (the comment only tells Doris apart).
Flavour flavour_of_probe(std::string_view banner, std::optional<std::string_view> comment);
std::vector<Duty> flavour_duties(Flavour f);
Capabilities flavour_capabilities(Flavour f);

// ---- names, literals and values --------------------------------------------------------

std::string escape_char(std::string_view text, char c, std::string_view pair);
std::string backtick_name(std::string_view name);
std::string backtick_path(std::string_view schema, std::string_view name);
// The text as a string literal: backslashes doubled, then quotes doubled.
// Sound only because every connection talks utf8mb4, in which no character
// ends in a backslash byte.
std::string text_literal(std::string_view text);
// The LIKE pattern that finds `needle` anywhere, with the default escape.
std::string contains_pattern(std::string_view needle);

struct DateTimeValue {
  std::uint16_t year = 0;
  std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t micros = 0;
};
struct TimeSpanValue {
  bool negative = false;
  std::uint32_t days = 0;
  std::uint8_t hours = 0, minutes = 0, seconds = 0;
  std::uint32_t micros = 0;
};
struct NullValue {};
// One value as the client delivers it.
using ClientValue =
    std::variant<NullValue, std::string, std::int64_t, std::uint64_t, float, double, DateTimeValue, TimeSpanValue>;
std::optional<std::string> value_text(const ClientValue& value, ValueClass cls);
std::string hex_upper(std::string_view bytes);

// ---- result columns -------------------------------------------------------------------

inline constexpr std::uint32_t kBinaryCharset = 63;
ValueClass column_value_class(std::uint32_t type, std::uint32_t charset);
std::string column_type_name(std::uint32_t type, std::uint32_t flags, std::uint32_t charset);

// What a column definition says about where a result column came from.
struct ColumnOrigin {
  std::string name;    // the label
  std::string schema;  // the database
  std::string table;   // the physical table, never an alias
  std::string column;  // the physical column, never an alias
  bool names_relation() const { return !schema.empty() && !table.empty(); }
  bool has_origin() const { return names_relation() && !column.empty(); }
  friend bool operator==(const ColumnOrigin&, const ColumnOrigin&) = default;
};
struct ColumnFacts {
  ColumnOrigin origin;
  std::uint32_t type = 0;
  std::uint32_t flags = 0;
  std::uint32_t charset = 0;
};
ColumnMeta column_meta(const ColumnFacts& c);

// ---- errors ------------------------------------------------------------------------------

// What libmariadb reported for a failed call.
struct ClientFailure {
  unsigned int code = 0;  // mysql_errno
  std::string sqlstate;   // mysql_sqlstate
  std::string message;    // mysql_error
};
// Server errors are numbered from 1000 below 2000 and above 2999 (3000+,
// 4000+); 2000 to 2999 are the client's own.
bool from_server(const ClientFailure& f);
bool tls_failure(const ClientFailure& f);
// The client's text of a failure, in the driver's four forms.
std::string client_text(const ClientFailure& f);
// A failure on an open connection.
AppError to_app_error(const ClientFailure& f);
// The failure of a commit sent while a transaction was open: the server's
// own refusal as it is; a connection that broke before the answer came
// leaves the transaction's fate unknown, and says so.
AppError commit_failure(const ClientFailure& f);
// Whether a statement's text is a commit ("commit", "commit work", "commit and chain" ...).
bool commits(std::string_view sql);
// A failure while connecting; `password_given`: the request carried one.
AppError connect_error(const ClientFailure& f, bool password_given);

// ---- plans and estimates -----------------------------------------------------------------

// The statements of one plan request: the plan statement, and around it the
// format settings an analysing plan on MySQL needs (none elsewhere).
struct PlanStatements {
  std::optional<std::string> before;
  std::string plan;
  std::optional<std::string> after;
  friend bool operator==(const PlanStatements&, const PlanStatements&) = default;
};
PlanStatements plan_statements(Flavour f, std::string_view sql, bool analyse);
// The plan tree of a JSON document (query-block or operation-tree form);
// `analysed`: the plan of an analysing run, whose rows are the measured ones.
std::optional<PlanNode> read_plan(std::string_view json, bool analysed = false);
std::optional<std::uint64_t> parse_data_size(std::string_view text);
std::optional<PlanEstimate> estimate_from_plan(std::string_view json);
// A JSON number as the plan's row text: rounded half away from zero.
std::string plan_rows_text(double v);

// ---- the object tree ----------------------------------------------------------------------

using CatalogRow = std::vector<std::optional<std::string>>;
struct CatalogRows {
  std::vector<CatalogRow> rows;
};

std::string schemas_statement();
std::string relations_statement(std::string_view schema);
std::string routines_statement(std::string_view schema);
std::optional<std::string> sequences_statement(Flavour f, std::string_view schema);
std::string columns_statement(std::string_view schema, std::optional<std::string_view> table);
std::string indexes_statement(std::string_view schema, std::string_view table);
std::string search_statement(std::string_view needle, std::uint32_t limit);

// What a level of the tree needs: none, a fixed answer, or one statement
// whose rows become the nodes.
enum class LevelKind : std::uint8_t {
  Schemas,
  Folders,
  Tables,
  Views,
  Routines,
  Sequences,
  TableFolders,
  Empty,
  Columns,
  Indexes
};
struct TreeLevel {
  LevelKind kind = LevelKind::Empty;
  std::optional<std::string> statement;
};
Result<TreeLevel, AppError> tree_level(Flavour f, const ObjectPath& path);
// The nodes of a level from its rows (none for the fixed levels).
std::vector<TreeNode> tree_nodes(Flavour f, const ObjectPath& path, LevelKind kind, const CatalogRows& rows);
std::optional<TreeNode> relation_node(const ObjectPath& schema_path, std::string_view schema, const CatalogRow& row,
                                      bool want_views, bool search_hit);
TreeNode column_node(const ObjectPath& parent, const CatalogRow& row);
std::string sequence_detail(Flavour f, const CatalogRow& row);
std::vector<OutlineLevel> outline_levels(const ObjectPath& schema, const CatalogRows& rows);
std::vector<TreeNode> search_nodes(const CatalogRows& rows);

// ---- editability ---------------------------------------------------------------------------

// Moment: a date or time column, compared as it is and read back as the
// server's text, since the binary protocol hands back parts (a DATETIME at
// midnight read as a date, fraction digits the column does not show).
enum class CompareKind : std::uint8_t { Plain = 0, AsText = 1, Double = 2, AsHex = 3, Moment = 4 };
CompareKind compare_kind(std::uint32_t type, std::uint32_t charset);

struct CatalogColumn {
  std::string name;
  bool not_null = false;
  bool generated = false;
  bool has_default = false;
  bool auto_increment = false;
  bool required() const { return not_null && !generated && !has_default && !auto_increment; }
};
struct IndexEntry {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
  bool usable = false;
};
struct TableFacts {
  Editability editability;
  std::vector<CompareKind> compare_kinds;
};

// The statement check: none, or the read-only answer.
std::optional<Editability> statement_refusal(std::string_view sql);
std::optional<std::pair<std::string, std::string>> common_relation(const std::vector<ColumnOrigin>& origins);
std::string facts_columns_statement(std::string_view schema, std::string_view table);
std::string facts_indexes_statement(std::string_view schema, std::string_view table);
std::vector<CatalogColumn> catalog_columns(const CatalogRows& rows);
std::vector<IndexEntry> index_entries(const CatalogRows& rows);
std::vector<std::string> key_columns(const std::vector<IndexEntry>& indexes);
Editability build_editability(const std::vector<ColumnOrigin>& origins,
                              const std::optional<std::vector<CatalogColumn>>& catalog,
                              const std::vector<std::string>& key);

// ---- edit statements -----------------------------------------------------------------------

struct RowStatement {
  std::string text;
  std::vector<std::optional<std::string>> values;
  friend bool operator==(const RowStatement&, const RowStatement&) = default;
};
struct KeyPart {
  std::optional<std::string> value;
  std::string name;
  CompareKind kind = CompareKind::Plain;
};
struct CellPart {
  std::optional<std::string> value;
  bool expression = false;
  bool compare = false;
  std::optional<std::string> old;
  std::string name;
  CompareKind kind = CompareKind::Plain;
};
std::vector<KeyPart> key_parts(const TableFacts& facts, const std::vector<std::optional<std::string>>& key);
std::vector<CellPart> cell_parts(const TableFacts& facts, const std::vector<CellEdit>& cells);
std::optional<RowStatement> row_statement(const TableFacts& facts, const RowEdit& row);
RowStatement read_back_statement(const TableFacts& facts, const std::vector<KeyPart>& key);
RowStatement existence_statement(const TableFacts& facts, const std::vector<KeyPart>& key,
                                 const std::vector<CellPart>& cells);
// The statement with its values written in as literals; quoted names and
// string literals are passed over, so a "?" inside either stays.
std::string inline_values(const RowStatement& statement);

// The statements around work that must be undoable as a whole: a
// transaction of its own when none is open, otherwise a savepoint of the open
// one ("begin" would commit it).
struct TxFence {
  std::string open;
  std::string keep;               // "commit" or "release savepoint ..."
  std::vector<std::string> undo;  // "rollback", or back to the savepoint and release it
  friend bool operator==(const TxFence&, const TxFence&) = default;
};
TxFence tx_fence(bool transaction_open, std::string_view savepoint);
// The failure of an edit whose statement touched `affected` rows: undone, or,
// when undoing it failed (`undo_error`), left applied and said so.
EditFailure many_rows_failure(std::uint32_t row, std::uint64_t affected, const std::optional<AppError>& undo_error);

// ---- server sessions -----------------------------------------------------------------------

Result<std::uint64_t, AppError> parse_thread_id(std::string_view text);
bool is_own_thread(std::uint64_t id, std::uint64_t asking, const std::vector<std::string>& own_ids);
std::string privilege_statement();
std::string processlist_statement();
ServerSession session_of_row(const CatalogRow& row, std::uint64_t asking, const std::vector<std::string>& own_ids);

// ---- usages, diagrams, dumps ------------------------------------------------------------

std::string usages_statement(std::string_view schema, std::string_view relation,
                             std::optional<std::string_view> column);
std::vector<Usage> usages_of_rows(const CatalogRows& rows);
std::string diagram_columns_statement(std::string_view schema);
std::string diagram_keys_statement(std::string_view schema);
Diagram diagram_of_rows(std::string_view schema, const CatalogRows& columns, const CatalogRows& keys);
// The row statement of a dumped table: its columns (binary ones as "\x" and
// hexadecimal, single-precision ones as the double they hold, TIMESTAMPs in
// UTC, marked "z") and a last column whose letters give each value's literal
// kind. `data_types` are the columns' data types as the catalogue names them,
// where known.
std::string dump_select(const std::vector<std::string>& names, const std::vector<ValueClass>& classes,
                        std::string_view qualified, const std::vector<std::string>& data_types = {});

// ---- snapshots ---------------------------------------------------------------------------

std::string snapshot_relations_statement(std::string_view schema);
std::string snapshot_indexes_statement(std::string_view schema);
std::string snapshot_constraints_statement(std::string_view schema);
SchemaSnapshot snapshot_of_rows(Flavour f, std::string_view schema, const CatalogRows& relations,
                                const CatalogRows& indexes, const CatalogRows& constraints);

// ---- loads ------------------------------------------------------------------------------

std::string load_statement(std::string_view table, const std::vector<std::string>& columns, std::size_t rows);
// The rows one load statement carries: the caller's batch (0 taken as 1),
// cut so that the statement holds at most 65,535 placeholders, the most one
// prepared statement may have.
std::size_t load_batch_rows(std::uint64_t requested, std::size_t columns);

}  // namespace qv::driver::mysql
