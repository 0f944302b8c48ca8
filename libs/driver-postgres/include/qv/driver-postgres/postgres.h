// The PostgreSQL driver, on libpq 15. The libpq headers stay inside this
// library's sources; this header holds the driver's factory and its pure
// pieces (flavour probe, error wording, plan reading, edit statements), which
// the tests reach without a server.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/driver/driver.h"

namespace qv::rt {
class Runtime;
}

namespace qv::driver::postgres {

// The driver of the Postgres row; cancel requests use the runtime's blocking pool.
std::shared_ptr<DatabaseDriver> make_postgres_driver(rt::Runtime& runtime);

// ---- the product reached ---------------------------------------------------------

enum class PostgresFlavour : std::uint8_t {
  postgres,
  opengauss,
  greenplum,
  materialize,
  greptimedb,
  yugabyte,
  cratedb,
  redshift,
  cockroachdb,
};
std::string_view flavour_name(PostgresFlavour f);
// The first flavour word the ASCII-lower-cased banner contains; postgres when none.
PostgresFlavour probe_flavour(std::string_view banner);
// The marker word the release is read after; none for postgres.
std::optional<std::string_view> release_marker(PostgresFlavour f);
// The release of the product probed, out of the answer of version(): the
// core's release_of after the flavour's marker.
std::optional<std::string> server_release(std::string_view banner, PostgresFlavour f);
ServerVariant flavour_variant(PostgresFlavour f);
// The kind's capabilities narrowed by the flavour.
Capabilities flavour_capabilities(PostgresFlavour f);

// ---- errors -------------------------------------------------------------------------

// What a failure on an open connection carried.
struct ServerFailure {
  std::optional<std::string> code;     // SQLSTATE
  std::optional<std::string> message;  // the server's primary sentence; none: no server error
  std::optional<std::string> detail;
  std::optional<std::uint32_t> position;
  bool connection_closed = false;  // the client's kind "connection closed"
  std::string chain;               // the client's text when there is no server error
};
AppError classify_server_failure(const ServerFailure& f);

enum class IoKind : std::uint8_t {
  // clang-format off
  ConnectionRefused, ConnectionReset, HostUnreachable, NetworkUnreachable, BrokenPipe, TimedOut, UnexpectedEof,
  NameNotResolved, Other,
  // clang-format on
};
struct ConnectFailure {
  std::string text;
  std::optional<std::string> sqlstate;
  std::optional<std::string> server_message;
  std::optional<IoKind> io_kind;
};
AppError classify_connect_failure(const ConnectFailure& f);
// The fields of the log event of a refused read-only default: `code`, the
// refusal's SQLSTATE, when the server sent one.
std::vector<std::pair<std::string, std::string>> refusal_log_fields(const AppError& refusal);

// ---- plans -------------------------------------------------------------------------

// `analysed`: the text is the plan of an analysing run, whose rows are the
// measured ones; otherwise they are the planner's estimate.
std::optional<PlanNode> read_plan(std::string_view text, bool analysed);
std::optional<PlanEstimate> read_plan_estimate(std::string_view text);

// ---- edits --------------------------------------------------------------------------

struct RowStatement {
  std::string text;
  std::vector<std::optional<std::string>> params;
  friend bool operator==(const RowStatement&, const RowStatement&) = default;
};
std::string returning_list(const std::vector<ColumnEdit>& columns);
// `text_compared` names the result columns (by index) whose old value is
// compared through its text form: their type has no equality the server
// could use (json, xml, the geometric types).
std::optional<RowStatement> build_row_statement(const EditableResult& result, const RowEdit& row,
                                                const std::vector<std::uint32_t>& text_compared = {});
// Parameters written into the text as literals ($k for 1 <= k <= count).
std::string inline_parameters(std::string_view text, const std::vector<std::optional<std::string>>& params);

// ---- editability facts -----------------------------------------------------------

// The catalogue switches of a flavour: the products that speak this protocol
// do not share one catalogue.
struct FactsSwitches {
  bool row_security = false;      // pg_class.relrowsecurity exists
  bool modern_attribute = false;  // pg_attribute.attidentity and attgenerated exist
  bool key_count = false;         // pg_index.indnkeyatts exists
  bool by_relation_kind = false;  // updatability judged by relation kind alone
  friend bool operator==(const FactsSwitches&, const FactsSwitches&) = default;
};
FactsSwitches facts_switches(PostgresFlavour f);
// Whether a flavour's results can be judged for editing at all.
bool judges_editability(PostgresFlavour f);

// The three catalogue statements of one relation's edit facts, $1 its oid.
struct FactsStatements {
  std::string relation;
  std::string columns;
  std::string keys;
};
FactsStatements facts_statements(const FactsSwitches& s);

// One unique index that might give the row key.
struct KeyCandidate {
  bool primary = false;
  std::vector<std::int16_t> attnums;  // in index order; 0 is an expression
  std::int16_t key_count = 0;
};
// A column of the relation as far as the key choice needs it.
struct KeyColumn {
  std::int16_t attnum = 0;
  bool not_null = false;
};
struct RowKey {
  std::vector<std::int16_t> attnums;
  bool primary = false;
  friend bool operator==(const RowKey&, const RowKey&) = default;
};
// The best qualifying candidate: every key column NOT NULL; a primary key
// first, then fewer columns, then the smaller column numbers; ties keep the
// first answered.
std::optional<RowKey> choose_row_key(const std::vector<KeyCandidate>& candidates,
                                     const std::vector<KeyColumn>& columns);
// A one-dimensional int2 array in the server's text form ("{1,2}", with or
// without "[0:1]=" bounds); none when it does not read.
std::optional<std::vector<std::int16_t>> read_int2_array(std::string_view text);

// ---- edit application ---------------------------------------------------------------

inline constexpr std::uint32_t kEditLockTimeoutMs = 5000;
inline constexpr std::string_view kSetSavepoint = "quorvantel_apply";
inline constexpr std::string_view kRowSavepoint = "quorvantel_edit";
std::string_view lock_setting_name(PostgresFlavour f);

// What the key lookup of a row that answered nothing decides.
struct LookupVerdict {
  EditFailureKind kind = EditFailureKind::RowChanged;
  std::string message;
};
// `found` and `row_security` as the lookup answered them; none: the lookup failed.
LookupVerdict lookup_verdict(std::optional<std::pair<bool, bool>> answer);
// The key lookup statement and its parameters: the key values, then the relation text.
RowStatement key_lookup_statement(const EditableResult& result, const std::vector<std::optional<std::string>>& key);

// ---- server sessions --------------------------------------------------------------
// A backend address read as a 32-bit signed decimal ("+" or "-", digits), or none.
std::optional<std::int32_t> read_backend_address(std::string_view address);

}  // namespace qv::driver::postgres
