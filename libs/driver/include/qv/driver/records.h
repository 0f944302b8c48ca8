// The records the driver interface passes and answers. Every record that
// crosses the command boundary is the shared one from qv/core; the names in
// qv::driver are aliases of them, so a driver, the session engine and the
// commands all hold one and the same type. The few records below that are
// the driver interface's own (a dump's plan, an INSERT script's target) and
// the change record that has no shared twin yet live here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qv/core/capabilities.h"
#include "qv/core/connection.h"
#include "qv/core/ddl.h"
#include "qv/core/error.h"
#include "qv/core/diagram.h"
#include "qv/core/edit.h"
#include "qv/core/editability.h"
#include "qv/core/error.h"
#include "qv/core/ids.h"
#include "qv/core/name_diff.h"
#include "qv/core/object_path.h"
#include "qv/core/plan.h"
#include "qv/core/query.h"
#include "qv/core/row_edit.h"
#include "qv/core/server_session.h"
#include "qv/core/session_state.h"
#include "qv/core/tree.h"
#include "qv/core/tree_rows.h"
#include "qv/core/usage.h"

namespace qv::driver {

// ---- capabilities ------------------------------------------------------------

using qv::Capabilities;
using qv::Duty;
using qv::ResultShape;
using qv::ServerVariant;
inline constexpr std::size_t kDutyCount = 15;

// ---- results -----------------------------------------------------------------

using qv::Cell;
using qv::ColumnAddress;
using qv::ColumnMeta;
using qv::RequestId;
using qv::Row;
using qv::RowChunk;
using qv::TruncatedCell;
using qv::ValueClass;

using qv::ObjectPath;

// ---- plans, transactions, server sessions -----------------------------------

using qv::PlanNode;
using qv::QueryPlan;
using qv::ServerSession;
using qv::TxCommand;
using qv::TxResult;
using qv::TxState;
using qv::TxStatus;

// ---- edits ----------------------------------------------------------------------

using qv::CellEdit;
using qv::ColumnEdit;
using qv::Editability;
using qv::EditableResult;
using qv::EditAction;
using qv::EditApplied;
using qv::EditFailure;
using qv::EditFailureKind;
using qv::EditRefusal;
using qv::EditReport;
using qv::EditSet;
using qv::RefusalCode;
using qv::RowEdit;

// Whether an answer of editability lets the grid be edited.
inline bool is_editable(const Editability& e) { return e.value.index() == 0; }

// ---- catalogue answers ----------------------------------------------------------

using qv::DdlChange;
using qv::DdlReport;
using qv::Diagram;
using qv::NodeBadge;
using qv::NodeKind;
using qv::SchemaSnapshot;
using qv::TreeNode;
using qv::Usage;
// One level of a schema's tree as `outline` answers it: the path of a
// relation's columns folder and the column nodes under it, the same nodes the
// level's `children` would answer, so the catalogue cache can keep them as that
// level.
struct OutlineLevel {
  ObjectPath path;
  std::vector<TreeNode> nodes;
  friend bool operator==(const OutlineLevel&, const OutlineLevel&) = default;
};
using OutlineRelation = OutlineLevel;
using OutlineColumn = qv::ColumnEntry;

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
  // What a dump writes beyond what a copy or a row comparison reads: columns
  // the server numbers itself (an identity), which those leave to the
  // target, keep their values in a dump. Where the relation has such
  // columns, these stand for `columns` and `select` in a dump (empty: the
  // same), and `insert_clause` goes between an INSERT's column list and its
  // values.
  std::vector<std::string> dump_columns;
  std::string dump_select;
  std::string insert_clause;
  // The most rows one INSERT statement of a dump carries, where the server
  // takes fewer in a values list than `row_limit` lets a copy bind to one
  // batch (none: `row_limit`). HANA takes one row per INSERT, yet its load
  // binds a whole batch of rows to one prepared insert.
  std::optional<std::uint64_t> dump_row_limit;
  // The dump's columns (indexes into `dump_columns`, or `columns` where that
  // is empty) whose dump select gives an SQL expression making the value
  // again rather than its text; they are written as they stand.
  std::vector<std::size_t> expression_columns;
  // Statements a dump writes ahead of the create statement (the schema the
  // table goes in, the types its columns need) and after the relation's rows
  // (the identity's numbering put back where the source's stood).
  std::vector<std::string> before_create;
  std::vector<std::string> after_rows;
  // Why a dump file could not make this relation again (a type or a
  // function the file does not carry): a dump refuses before it writes
  // anything, while a copy or a row comparison, which only read the rows,
  // goes on.
  std::optional<AppError> dump_refusal;
};
struct DumpPlan {
  std::vector<DumpRelation> relations;
  // Statements the dump file runs before its first table, so that its
  // literals and dates read back as written (empty where none are needed).
  std::vector<std::string> setup;
};

// How a value is written as an SQL literal in an INSERT script: the kinds of
// text quoting the servers read back unchanged, numbers, two hexadecimal
// forms of binary and bare tokens.
enum class LiteralKind : std::uint8_t {
  EscapeText,     // E'...' when the text holds a backslash, else '...'
  PlainText,      // '...', apostrophes doubled, backslashes untouched
  BackslashText,  // '...', backslashes and apostrophes doubled
  NationalText,   // N'...'
  BareNumber,
  BackslashHex,  // \x0aff written x'0aff'
  PlainHex,      // 0aff written 0x0aff
  BareToken,
  CharCodeText,  // '...', apostrophes doubled, every CR written ' || char(13) || '
  // As it stands: an expression the driver's own select built, every text
  // in it already a quoted literal (a nested value the server's text cast
  // cannot read back). Only a dump relation's expression columns use it.
  Expression,
};

// What an INSERT script of a result needs: its relation, its column list,
// the statements that go ahead of the inserts and how its values are written.
struct InsertTarget {
  std::string relation;
  std::vector<std::string> columns;
  std::vector<std::string> preamble;
  LiteralKind literal = LiteralKind::PlainText;
  // The kind of the values of a result column of class Binary, where
  // `literal` would write their hexadecimal text as a text: such a value is
  // written as "\x" and its digits, in this kind.
  std::optional<LiteralKind> binary_literal;
  // Where a value's text does not tell its kind (SQLite keeps a storage
  // class per value, not per column, so a blob and the text of its digits
  // read alike): the select list the script's rows are read through, over
  // the result's statement, each row ending with a marker of its values'
  // kinds as a dump's rows do.
  std::optional<std::string> marked_select;
  friend bool operator==(const InsertTarget&, const InsertTarget&) = default;
};

}  // namespace qv::driver
