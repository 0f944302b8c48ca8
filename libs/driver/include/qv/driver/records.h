// The records the driver interface passes and answers that the shared record
// library does not hold yet. They carry the shared records' field names and
// orders, so that each can become an alias of its shared twin in one line
// once that twin exists; until then they live here, in qv::driver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qv/core/connection.h"
#include "qv/core/error.h"

namespace qv::driver {

// ---- capabilities ------------------------------------------------------------

enum class ResultShape : std::uint8_t { Rows, Documents, KeyValue };

// Fifteen duties, in their fixed order; each names operations a driver may lack.
enum class Duty : std::uint8_t {
  Edit, Dump, InsertScript, Search, Estimate, Cancel, Explain, Load, Diagram, Snapshot, Usages, Sessions,
  Ddl, CancelSession, EndSession,
};
inline constexpr std::size_t kDutyCount = 15;

struct Capabilities {
  std::vector<ResultShape> shapes;
  bool transactions = false;
  std::vector<Duty> duties;
  bool cancel_discards_transaction = false;

  bool has(Duty d) const {
    for (Duty x : duties)
      if (x == d) return true;
    return false;
  }
  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

// The product a connection actually reached.
enum class ServerVariant : std::uint8_t {
  Postgres, Redshift, CockroachDb, Mysql, MariaDb, CrateDb, TiDb, Yugabyte, Materialize, GreptimeDb, OpenGauss,
  OceanBase, Doris, Greenplum, Elasticsearch, OpenSearch,
};

// ---- results -----------------------------------------------------------------

enum class ValueClass : std::uint8_t { Number, Boolean, Temporal, Binary, Json, Text, Other };

struct ColumnAddress {
  struct Numbered {
    std::uint32_t relation;
    std::int16_t attnum;
    friend bool operator==(const Numbered&, const Numbered&) = default;
  };
  struct Named {
    std::string schema;
    std::string table;
    std::string column;
    friend bool operator==(const Named&, const Named&) = default;
  };
  std::variant<Numbered, Named> value;
  friend bool operator==(const ColumnAddress&, const ColumnAddress&) = default;
};

struct ColumnMeta {
  std::string name;
  std::string type_name;
  std::uint32_t type_oid = 0;
  ValueClass value_class = ValueClass::Other;  // "class" on the wire
  std::optional<ColumnAddress> origin;
  friend bool operator==(const ColumnMeta&, const ColumnMeta&) = default;
};

struct TruncatedCell {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  std::uint32_t bytes = 0;
  friend bool operator==(const TruncatedCell&, const TruncatedCell&) = default;
};

using Cell = std::optional<std::string>;  // none is SQL NULL
using Row = std::vector<Cell>;

struct RowChunk {
  std::string request_id;
  std::uint32_t seq = 0;
  std::optional<std::vector<ColumnMeta>> columns;
  std::vector<Row> rows;
  std::vector<TruncatedCell> truncated;
  friend bool operator==(const RowChunk&, const RowChunk&) = default;
};

// The address of a node in the object tree.
struct ObjectPath {
  std::vector<std::string> segments;
  friend bool operator==(const ObjectPath&, const ObjectPath&) = default;
};

// ---- plans -------------------------------------------------------------------

struct PlanNode {
  std::string label;
  std::optional<std::string> object;
  std::optional<double> cost;
  std::optional<std::string> rows;
  std::optional<double> millis;
  std::vector<PlanNode> children;
  friend bool operator==(const PlanNode&, const PlanNode&) = default;
};

struct QueryPlan {
  PlanNode root;
  bool executed = false;
};

// ---- transactions --------------------------------------------------------------

enum class TxState : std::uint8_t { Idle, Open, Failed, Unknown };
struct TxStatus {
  TxState state = TxState::Unknown;
  std::optional<std::string> age_ms;
  friend bool operator==(const TxStatus&, const TxStatus&) = default;
};
enum class TxCommand : std::uint8_t { Begin, Commit, Rollback };
struct TxResult {
  TxState before = TxState::Unknown;
  TxStatus after;
};

// ---- server sessions ----------------------------------------------------------

struct ServerSession {
  std::string id;
  std::optional<std::string> user;
  std::optional<std::string> application;
  std::optional<std::string> database;
  std::optional<std::string> state;
  std::optional<std::uint32_t> seconds;
  std::optional<std::string> statement;
  bool mine = false;
  std::optional<std::string> ending_id;
  friend bool operator==(const ServerSession&, const ServerSession&) = default;
};

// ---- edits ----------------------------------------------------------------------

enum class RefusalCode : std::uint8_t {
  NotASelect, ManyStatements, Unparsed, NoSource, ManySources, HasJoin, HasDistinct, HasGrouping,
  HasSetOperation, HasWith, HasSubquery, HasOrderOrLimit, HasLock, SourceIsFunction, ComputedColumns,
  AmbiguousColumn, ManyRelations, NoKey, KeyNotSelected, NotUpdatable, Generated, IdentityAlways,
  NoColumnPrivilege, ColumnNotUpdatable, NotInsertable, NotDeletable, NoInsertPrivilege, NoDeletePrivilege,
  RequiredNotSelected, DriverCannotSay,
};

struct EditRefusal {
  RefusalCode code = RefusalCode::Unparsed;
  std::optional<std::string> object;
  friend bool operator==(const EditRefusal&, const EditRefusal&) = default;
};

struct ColumnEdit {
  std::uint32_t index = 0;
  std::int16_t attnum = 0;
  std::string name;
  bool writable = false;
  std::optional<RefusalCode> reason;
  friend bool operator==(const ColumnEdit&, const ColumnEdit&) = default;
};

struct EditableResult {
  std::string relation;
  bool row_security = false;
  std::vector<std::uint32_t> key;
  std::vector<ColumnEdit> columns;
  std::vector<std::uint32_t> required;
  std::optional<EditRefusal> insert_refusal;
  std::optional<EditRefusal> delete_refusal;
  friend bool operator==(const EditableResult&, const EditableResult&) = default;
};

// Editable with an EditableResult, or read-only with one refusal.
struct Editability {
  std::variant<EditableResult, EditRefusal> value;
  bool editable() const { return value.index() == 0; }
  friend bool operator==(const Editability&, const Editability&) = default;
};

enum class EditAction : std::uint8_t { Update, Insert, Delete };

struct CellEdit {
  std::uint32_t column = 0;
  std::optional<std::string> value;
  std::optional<std::string> old;
  bool compare = false;
  bool expression = false;
};

struct RowEdit {
  std::uint32_t row = 0;
  EditAction action = EditAction::Update;
  std::vector<std::optional<std::string>> key;
  std::vector<CellEdit> cells;
};

struct EditSet {
  std::vector<RowEdit> rows;
};

enum class EditFailureKind : std::uint8_t {
  Rejected, RowGone, RowChanged, PolicyRefused, TooManyRows, LockTimeout, TransactionGone,
};

struct EditApplied {
  std::uint32_t row = 0;
  std::vector<std::uint32_t> columns;
  std::vector<std::optional<std::string>> values;
  friend bool operator==(const EditApplied&, const EditApplied&) = default;
};

struct EditFailure {
  std::uint32_t row = 0;
  EditFailureKind kind = EditFailureKind::Rejected;
  std::optional<std::string> sqlstate;
  std::string message;
  friend bool operator==(const EditFailure&, const EditFailure&) = default;
};

struct EditReport {
  std::vector<EditApplied> applied;
  std::vector<std::uint32_t> deleted;
  std::vector<EditFailure> failed;
};

// ---- catalogue answers ----------------------------------------------------------
// The catalogue code fixes these answers' fields; the interface only passes them.

struct TreeNode {
  ObjectPath path;
  std::string kind;  // the node kind's wire name
  std::string name;
  std::optional<std::string> qualified_name;
  bool has_children = false;
  std::optional<std::string> detail;
  std::optional<std::string> approx_rows;
  std::vector<std::string> badges;
  std::optional<std::string> comment;
};

struct OutlineColumn {
  std::string name;
  std::string type_name;
};
struct OutlineRelation {
  std::string name;
  std::string kind;
  std::vector<OutlineColumn> columns;
};

// How the rows of a dumped relation's select are to be read as literals:
// values below 8 are literal styles of other drivers; kMarkerColumn says that
// every row ends with one extra value whose letters give each value's class
// ("i", "r", "t", "b", "n").
inline constexpr std::uint8_t kMarkerColumn = 10;

struct DumpRelation {
  ObjectPath path;
  std::string relation;  // already quoted for the server
  std::vector<std::string> needs;
  std::optional<std::uint64_t> row_limit;  // none: every row
  std::string create_sql;
  std::string name;                  // the quoted name
  std::vector<std::string> columns;  // quoted column names
  std::string qualified;             // the quoted schema-qualified name
  std::string select;                // reads the rows
  std::uint8_t row_form = 0;
};
struct DumpPlan {
  std::vector<DumpRelation> relations;
};

struct Diagram {
  std::string json;  // the diagram record, written by the catalogue code
};
struct Usage {
  ObjectPath path;
  std::string kind;
  std::string name;
  std::optional<std::string> detail;
};
struct SchemaSnapshot {
  std::string json;  // the snapshot record, written by the catalogue code
};
struct DdlChange {
  std::string json;  // the change record, read by the DDL code
};
struct DdlReport {
  std::vector<std::string> executed;
  std::optional<std::string> failed;
};

// What an INSERT script of a result needs: its relation, its column list and
// the statements that go ahead of the inserts.
struct InsertTarget {
  std::string relation;
  std::vector<std::string> columns;
  std::vector<std::string> preamble;
  friend bool operator==(const InsertTarget&, const InsertTarget&) = default;
};

}  // namespace qv::driver
