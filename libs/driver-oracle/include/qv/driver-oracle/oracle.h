// The Oracle driver: Oracle servers reached through the Oracle client
// library (client.h), with a loopback TLS forwarder of its own for
// encrypted connections. This header holds the driver's factory and the
// pure pieces the driver's operations are made of, which tests reach
// without a server.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/driver-oracle/client.h"
#include "qv/driver/driver.h"
#include "qv/driver-oracle/messages.h"

namespace qv::rt {
class Runtime;
}

namespace qv::driver::oracle {

std::shared_ptr<DatabaseDriver> make_oracle_driver(rt::Runtime& runtime, std::shared_ptr<Client> client);
// The program's driver, over ODPI-C loaded at run time.
std::shared_ptr<DatabaseDriver> make_oracle_driver(rt::Runtime& runtime);

// Items waiting in a statement's channel.
inline constexpr std::size_t kChannelItems = 4;
// Rows fetched in one round trip and handed on in one chunk.
inline constexpr std::uint32_t kFetchRows = 500;

// The three statements every connection runs when it opens, and a dump hands on.
inline constexpr std::string_view kSessionSetup[3] = {
    "alter session set nls_date_format = 'YYYY-MM-DD HH24:MI:SS'",
    "alter session set nls_timestamp_format = 'YYYY-MM-DD HH24:MI:SS.FF'",
    "alter session set nls_timestamp_tz_format = 'YYYY-MM-DD HH24:MI:SS.FF TZH:TZM'",
};

// ---- errors ---------------------------------------------------------------------------

AppError client_error_to_app_error(const ClientError& e);
AppError connect_failure_to_app_error(const ClientError& e);
// "the " + name + " task did not finish: " + why.
AppError task_failure(std::string_view name, std::string_view why);

// ---- connecting ---------------------------------------------------------------------------

// "//host:port/database".
std::string easy_connect(std::string_view host, std::uint16_t port, std::string_view database);

// ---- statements ---------------------------------------------------------------------------

// What a successful statement's first words do to the explicit-transaction flag.
struct WordEffect {
  enum class Flag : std::uint8_t { Unchanged, Set, Cleared } flag = Flag::Unchanged;
  bool commit_when_clear = true;  // the driver commits unless the flag is set
};
WordEffect transaction_words(std::string_view sql);

// ---- values ----------------------------------------------------------------------------------

std::string type_name_of(const ColumnInfo& column);
ValueClass class_of(OracleType type);
// The cell text of a non-null value of a column, or the binding's conversion error.
ClientResult<std::string> value_text(const ColumnInfo& column, const Value& value);
std::string hex_upper(std::string_view bytes);
// The shortest round-trip digits, never in exponent form; "NaN", "inf", "-inf".
std::string double_text(double v);
std::string float_text(float v);

// ---- catalogue texts -------------------------------------------------------------------------

std::string text_literal(std::string_view text);
std::string quoted_name(std::string_view name);
std::string qualified_pair(std::string_view schema, std::string_view name);
std::string column_type_sql(std::string_view prefix);
std::string children_sql(const ObjectPath& path, bool show_system);  // empty for three or more segments
std::string search_sql(std::string_view needle, std::uint32_t limit);
ObjectPath two_part_path(std::string_view first, std::string_view second);

using CatalogueRow = std::vector<std::optional<std::string>>;
std::optional<TreeNode> user_schema_node(const CatalogueRow& row);
std::optional<TreeNode> relation_node(std::string_view schema, const CatalogueRow& cells);
std::optional<TreeNode> table_column_node(std::string_view schema, std::string_view table, const CatalogueRow& cells);

// ---- numbers ------------------------------------------------------------------------------------

// An optional "+" then digits only, within the type.
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::string_view trim_unicode_space(std::string_view text);

// ---- server sessions ------------------------------------------------------------------------------

extern const std::string_view kSessionListSql;
Result<std::pair<std::uint32_t, std::uint32_t>, AppError> parse_ending_id(std::string_view text);
Result<void, AppError> refuse_own_session(std::uint32_t sid, std::string_view own_sid,
                                          const std::vector<std::string>& own_ids);
ServerSession session_of_row(const CatalogueRow& row, std::string_view own_sid,
                             const std::vector<std::string>& own_ids);

// ---- usages -----------------------------------------------------------------------------------

std::string usages_sql(std::string_view schema, std::string_view relation, const std::optional<std::string>& column);
Usage usage_of_row(const CatalogueRow& row);

// ---- plans ----------------------------------------------------------------------------------------

inline constexpr std::string_view kPlanDelete = "delete from plan_table where statement_id = 'quorvantel'";
inline constexpr std::string_view kPlanRead =
    "select id, parent_id, operation, options, object_name, cardinality, bytes, cost from plan_table where "
    "statement_id = 'quorvantel' order by id";
std::string plan_explain_sql(std::string_view sql);
PlanNode plan_node_from_rows(const CatalogueRow& row, const std::vector<CatalogueRow>& rows);
Result<QueryPlan, AppError> plan_of_rows(const std::vector<CatalogueRow>& rows);
std::optional<PlanEstimate> estimate_of_rows(const std::vector<CatalogueRow>& rows);

// ---- load ------------------------------------------------------------------------------------------

std::string insert_sql(std::string_view schema, std::string_view table, const std::vector<std::string>& columns);
// The VARCHAR2 widths of one batch: the longest non-null cell of each column, at least 1.
std::vector<std::uint32_t> bind_widths(const std::vector<Row>& rows, std::size_t columns);

// ---- snapshot, diagram, dump --------------------------------------------------------------------------

std::vector<std::string> snapshot_sql(std::string_view schema);  // objects, columns, constraints, indexes
SchemaSnapshot snapshot_of_rows(std::string_view schema, const std::vector<CatalogueRow>& objects,
                                const std::vector<CatalogueRow>& columns, const std::vector<CatalogueRow>& constraints,
                                const std::vector<CatalogueRow>& indexes);
std::vector<std::string> diagram_sql(std::string_view schema);  // columns, foreign keys
Diagram diagram_of_rows(std::string_view schema, const std::vector<CatalogueRow>& columns,
                        const std::vector<CatalogueRow>& keys);
extern const std::string_view kDumpTransform;
std::string normalise_ddl(std::string_view ddl);

}  // namespace qv::driver::oracle
