// The SQL Server driver, on the program's TDS client (qv_tds). This header
// holds the driver's factory, the waits its cancel recovery uses (so tests can
// run them on a fake clock), the statement texts it sends, and its pure pieces:
// cell texts, column types, type names, quoting and the catalogue's readings,
// which the tests reach without a server.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/driver/driver.h"
#include "qv/tds/client.h"
#include "qv/tds/error.h"
#include "qv/tds/values.h"
#include "qv/driver-mssql/messages.h"

namespace qv::rt {
class Runtime;
class Clock;
}  // namespace qv::rt

namespace qv::driver::mssql {

// How long a cancelled statement waits for the server to acknowledge the
// Attention signal, and then for the in-step probe to come back.
struct MssqlOptions {
  std::chrono::steady_clock::duration attention_wait = std::chrono::seconds(15);
  std::chrono::steady_clock::duration probe_wait = std::chrono::seconds(5);
  rt::Clock* clock = nullptr;  // the system clock when none
};

std::shared_ptr<DatabaseDriver> make_mssql_driver(rt::Runtime& runtime, MssqlOptions options = {});

// ---- errors ------------------------------------------------------------------------

// A server's own error is a Query error with its message alone; every other
// client error a retriable Connection error with the client's text.
AppError map_tds_error(const tds::TdsError& e);
// The wording of a failed login or handshake: redirects, certificates, a
// database that cannot be opened and a refused login are not worth retrying;
// a refused login without a password asks for one.
AppError open_error(const tds::TdsError& e, bool password_given);

// ---- values -------------------------------------------------------------------------

// The grid's text of one value; none for NULL and for a date or time that
// cannot be shown.
std::optional<std::string> cell_text(const tds::ColumnValue& value);
// The same text appended to `out`; false (and `out` as it was) where
// cell_text gives none.
bool append_cell_text(const tds::ColumnValue& value, std::string& out);
// The same text of a cell viewed in place, as append_cell_text gives it for
// the value the typed decoder makes of the same bytes; false for NULL, a
// date or time that cannot be shown, and a text that is not valid UTF-16.
bool append_view_text(const tds::CellView& cell, std::string& out);
// "%Y-%m-%d %H:%M:%S" and the fraction of `nanos` in `digits` digits.
std::string datetime_text(std::int64_t days_since_0001, std::uint64_t nanos, std::uint8_t digits);
// "" when nanos or digits is 0, else "." and the first `digits` of the nine.
std::string fraction_text(std::uint64_t nanos, std::uint8_t digits);

// A result column's type name and class, by its TDS kind.
std::string_view column_type_name(tds::ResultColumnType t);
ValueClass column_class(tds::ResultColumnType t);
std::vector<ColumnMeta> column_metas(const tds::Columns& columns);

// ---- names and types ---------------------------------------------------------------

// [name] with each "]" doubled.
std::string bracket_quote(std::string_view name);
// N'text' with each "'" doubled.
std::string unicode_literal(std::string_view text);
// [schema].[name].
std::string two_part_name(std::string_view schema, std::string_view name);
// The declared type of a column from the catalogue's name and numbers.
std::string render_type_name(std::string type, std::int16_t max_length, std::uint8_t precision, std::uint8_t scale);
// "U" table, "V" view, "P" procedure, "FN"/"IF"/"TF" function, "AF" aggregate.
std::optional<NodeKind> kind_of_object_type(std::optional<std::string_view> code);
// The pattern of a search: "\", "%", "_" and "[" escaped by "\", wrapped in
// "%...%", as a Unicode literal.
std::string like_pattern(std::string_view needle);

// The description subquery and the head of the column-list query.
std::string description_subquery(std::string_view database, std::string_view major, std::string_view minor);
std::string columns_query_head(std::string_view database);
// The tree node of one row of a query built on columns_query_head.
TreeNode column_node_from_row(const ObjectPath& parent, const tds::ResultRow& row);

// The cell readers of catalogue rows.
std::optional<std::string> read_text_cell(const tds::ResultRow& row, std::size_t index);
bool read_bit_cell(const tds::ResultRow& row, std::size_t index);
std::int16_t read_i16_cell(const tds::ResultRow& row, std::size_t index);
std::uint8_t read_u8_cell(const tds::ResultRow& row, std::size_t index);
std::int32_t read_i32_cell(const tds::ResultRow& row, std::size_t index);
std::optional<std::int64_t> read_i64_cell(const tds::ResultRow& row, std::size_t index);

// ---- plans ---------------------------------------------------------------------------

// A showplan document's first operator tree; none when it does not read.
std::optional<QueryPlan> plan_of_document(std::string_view xml, bool analysed);
// The estimate's reading of a number: whole part, rounded up by a first
// fractional digit of 5 to 9.
std::optional<std::uint64_t> parse_count(std::string_view text);
std::optional<PlanEstimate> estimate_of_document(std::string_view xml);

// ---- loads ---------------------------------------------------------------------------

// Rows per batch: 1 for 0, else at most 1000 and at most 2099 parameters.
std::size_t load_batch_rows(std::uint64_t asked, std::size_t columns);
// "insert into {target} ([a], [b]) values (@P1, @P2), (@P3, @P4)".
std::string load_statement(std::string_view target, const std::vector<std::string>& columns, std::size_t rows);
// "a row carries {} values where the load names {} columns".
std::string row_width_refusal(std::size_t values, std::size_t columns);

// ---- sessions and usages ---------------------------------------------------------------

// The usages query of a four-name path, narrowed to a column when one is given.
std::string usages_statement(const ObjectPath& path, const std::optional<std::string>& column);

// The columns, indexes and constraints queries of a schema's snapshot.
std::array<std::string, 3> snapshot_statements(std::string_view database, std::string_view schema);

// The columns and foreign keys queries of a schema's diagram.
std::array<std::string, 2> diagram_statements(std::string_view database, std::string_view schema);

// ---- edits ---------------------------------------------------------------------------

struct ColumnFact {
  std::string name;
  bool not_null = false;
  bool generated = false;
  bool has_default = false;
  bool identity = false;
};
// A table's columns in column order and the names of its chosen key.
struct TableFacts {
  std::vector<ColumnFact> columns;
  std::vector<std::string> key;
};
// One column of a result as the server describes it.
struct DescribedColumn {
  std::string name;
  std::string source_database;
  std::string source_schema;
  std::string source_table;
  std::string source_column;
  bool is_updateable = false;
};
// The plan of one edited row: the statement, the statements that read its
// outcome back in the same request, and the values of @P1, @P2, ...
struct EditStatement {
  std::string text;
  std::vector<std::string> follow_ups;
  std::vector<std::optional<std::string>> parameters;
};

Answer<std::optional<TableFacts>> read_table_facts(tds::TdsClient& client, std::string_view db, std::string_view schema,
                                                   std::string_view table);
Answer<std::optional<std::vector<DescribedColumn>>> describe_result(tds::TdsClient& client, std::string_view sql);
bool fully_sourced(const DescribedColumn& c);
// The database, schema and table every fully sourced column shares.
std::optional<std::array<std::string, 3>> single_source_relation(const std::vector<DescribedColumn>& columns);
Editability build_editability(const std::vector<DescribedColumn>& described, const std::optional<TableFacts>& facts);
std::optional<EditStatement> plan_edit_statement(const EditableResult& result, const RowEdit& row);
// The statement's text with every placeholder written as a literal.
std::string inline_parameters(const EditStatement& statement);

// ---- the statement texts ------------------------------------------------------------

namespace sql {
inline constexpr std::string_view kTrancount = "select @@trancount";
inline constexpr std::string_view kBegin = "begin transaction";
inline constexpr std::string_view kCommit = "commit transaction";
inline constexpr std::string_view kRollback = "rollback transaction";
inline constexpr std::string_view kLoadCommit = "commit";
inline constexpr std::string_view kLoadRollback = "rollback";
inline constexpr std::string_view kLoadSavepoint = "save transaction quorvantel_load";
inline constexpr std::string_view kLoadRollbackToSavepoint = "rollback transaction quorvantel_load";
inline constexpr std::string_view kDatabases =
    "select d.name, d.state_desc from sys.databases d where has_dbaccess(d.name) = 1 order by d.name";
inline constexpr std::string_view kSearchDatabases =
    "select d.name from sys.databases d where has_dbaccess(d.name) = 1 order by d.name";
inline constexpr std::string_view kOwnSpid = "select @@spid as spid";
inline constexpr std::string_view kViewServerState =
    "select isnull(has_perms_by_name(null, null, 'VIEW SERVER STATE'), 0) as granted";
inline constexpr std::string_view kSessions =
    "select cast(s.session_id as int) as id,\n"
    "           s.login_name, s.program_name, db_name(s.database_id) as db, s.status,\n"
    "           datediff(second, s.last_request_start_time, getdate()) as seconds,\n"
    "           t.text as statement\n"
    "      from sys.dm_exec_sessions s\n"
    "      left join sys.dm_exec_requests r on r.session_id = s.session_id\n"
    "      outer apply sys.dm_exec_sql_text(r.sql_handle) t\n"
    "     where s.is_user_process = 1\n"
    "     order by seconds desc";
inline constexpr std::string_view kShowplanOn = "set showplan_xml on";
inline constexpr std::string_view kShowplanOff = "set showplan_xml off";
inline constexpr std::string_view kStatisticsOn = "set statistics xml on";
inline constexpr std::string_view kStatisticsOff = "set statistics xml off";
}  // namespace sql

}  // namespace qv::driver::mssql
