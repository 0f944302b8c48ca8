// The closed vocabularies a change of structure is built from, what applying
// one answers with, and the two changes a schema comparison composes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/core/ddl_companion.h"
#include "qv/core/describe.h"

namespace qv {

enum class PartNote : std::uint8_t { Constraint, Trigger };
enum class ClusterNote : std::uint8_t { Extension, Role, Tablespace, ForeignServer };
enum class RelationKind : std::uint8_t { Table, View, MaterializedView, Sequence, ForeignTable };
enum class Dependents : std::uint8_t { Refuse, Remove };
enum class Identity : std::uint8_t { Always, ByDefault };
enum class SequenceKind : std::uint8_t { SmallInt, Integer, BigInt };
enum class TableState : std::uint8_t { Logged, RowSecurity, RowSecurityForced };
enum class RoleAttribute : std::uint8_t { Login, Superuser, CreateDb, CreateRole, Replication, BypassRowSecurity, Inherit };

// One thing about a sequence and what it is being set to; numbers as text.
struct SequenceSetting {
  struct IncrementBy { std::string value; };
  struct StartWith { std::string value; };
  struct MinValue { std::optional<std::string> value; };    // null: "no minvalue"
  struct MaxValue { std::optional<std::string> value; };    // null: "no maxvalue"
  struct Cycles { bool value; };
  struct RestartWith { std::optional<std::string> value; }; // null: "restart"
  struct Kind { SequenceKind value; };
  std::variant<IncrementBy, StartWith, MinValue, MaxValue, Cycles, RestartWith, Kind> value;
};

struct TableSetting {
  TableState state = TableState::Logged;
  bool on = false;
  friend bool operator==(const TableSetting&, const TableSetting&) = default;
};

struct RoleSetting {
  RoleAttribute attribute = RoleAttribute::Login;
  bool on = false;
  friend bool operator==(const RoleSetting&, const RoleSetting&) = default;
};

// Where a new label of an enumerated type goes.
struct EnumPlace {
  struct Last {};
  struct Before { std::string value; };
  struct After { std::string value; };
  std::variant<Last, Before, After> value;
};

// What applying a change did.
struct DdlReport {
  std::vector<std::string> sent;
  bool reversible = false;
  std::vector<std::string> notices;
  friend bool operator==(const DdlReport&, const DdlReport&) = default;
};

// The fields of the change that adds a column.
struct DdlAddColumn {
  std::string schema;
  std::string table;
  std::string column;
  std::string kind;  // the type exactly as typed or as a snapshot spelled it
  bool nullable;
  friend bool operator==(const DdlAddColumn&, const DdlAddColumn&) = default;
};

// The fields of the change that creates an index.
struct DdlCreateIndex {
  std::string schema;
  std::string table;
  std::optional<std::string> name;
  bool unique;
  std::optional<std::string> method;
  std::vector<IndexColumn> columns;
  std::vector<std::string> include;
  std::optional<std::string> predicate;
  friend bool operator==(const DdlCreateIndex&, const DdlCreateIndex&) = default;
};

// The words a renderer writes for each choice.
std::string_view sql_word(PartNote v);
std::string_view sql_word(ClusterNote v);
std::string_view sql_word(RelationKind v);
std::string_view sql_word(Identity v);
std::string_view sql_word(SequenceKind v);
std::string_view sql_word(const TableSetting& s);
std::string sql_word(const RoleSetting& s);

}  // namespace qv

QV_ENUM(qv::PartNote, "quorvantel_core::ddl", "Which part of a table a note is on.", QV_V(Constraint, "constraint"),
        QV_V(Trigger, "trigger"));
QV_ENUM(qv::ClusterNote, "quorvantel_core::ddl", "Which thing outside every schema a note is on.",
        QV_V(Extension, "extension"), QV_V(Role, "role"), QV_V(Tablespace, "tablespace"), QV_V(ForeignServer, "server"));
QV_ENUM(qv::RelationKind, "quorvantel_core::ddl", "What can be removed.", QV_V(Table, "table"), QV_V(View, "view"),
        QV_V(MaterializedView, "materialized view"), QV_V(Sequence, "sequence"), QV_V(ForeignTable, "foreign table"));
QV_ENUM(qv::Dependents, "quorvantel_core::ddl", "What a removal does about dependent objects.",
        QV_V(Refuse, "The server's refusal stands."), QV_V(Remove, "The dependents are removed too (cascade)."));
QV_ENUM(qv::Identity, "quorvantel_core::ddl", "How a column is numbered by the server.", QV_V(Always, "always"),
        QV_V(ByDefault, "by default"));
QV_ENUM(qv::SequenceKind, "quorvantel_core::ddl", "The types a sequence may be.", QV_V(SmallInt, "smallint"),
        QV_V(Integer, "integer"), QV_V(BigInt, "bigint"));
QV_ENUM(qv::TableState, "quorvantel_core::ddl", "A thing a table is.", QV_V(Logged, "set logged / set unlogged"),
        QV_V(RowSecurity, "enable / disable row level security"),
        QV_V(RowSecurityForced, "force / no force row level security"));
QV_ENUM(qv::RoleAttribute, "quorvantel_core::ddl", "A word a role is made with.", QV_V(Login, "login"),
        QV_V(Superuser, "superuser"), QV_V(CreateDb, "createdb"), QV_V(CreateRole, "createrole"),
        QV_V(Replication, "replication"), QV_V(BypassRowSecurity, "bypassrls"), QV_V(Inherit, "inherit"));
QV_PAYLOAD_NEWTYPE(qv::SequenceSetting::IncrementBy);
QV_PAYLOAD_NEWTYPE(qv::SequenceSetting::StartWith);
QV_PAYLOAD_NEWTYPE(qv::SequenceSetting::MinValue);
QV_PAYLOAD_NEWTYPE(qv::SequenceSetting::MaxValue);
QV_PAYLOAD_NEWTYPE(qv::SequenceSetting::Cycles);
QV_PAYLOAD_NEWTYPE(qv::SequenceSetting::RestartWith);
QV_PAYLOAD_NEWTYPE(qv::SequenceSetting::Kind);
QV_TAGGED(qv::SequenceSetting, "quorvantel_core::ddl", "One thing about a sequence and what it is set to.",
          qv::desc::opts(), QV_ALT(IncrementBy, "increment by"), QV_ALT(StartWith, "start with"),
          QV_ALT(MinValue, "minvalue; null writes no minvalue"), QV_ALT(MaxValue, "maxvalue; null writes no maxvalue"),
          QV_ALT(Cycles, "cycle / no cycle"), QV_ALT(RestartWith, "restart with; null writes restart"),
          QV_ALT(Kind, "as"));
QV_RECORD(qv::TableSetting, "quorvantel_core::ddl", "One table state and which way it is put.",
          QV_F(state, "Which state."), QV_F(on, "True writes the on-word, false the off-word."));
QV_RECORD(qv::RoleSetting, "quorvantel_core::ddl", "One role attribute and which way it is set.",
          QV_F(attribute, "Which attribute."), QV_F(on, "True writes the word, false the word after no."));
QV_PAYLOAD_NEWTYPE(qv::EnumPlace::Before);
QV_PAYLOAD_NEWTYPE(qv::EnumPlace::After);
QV_TAGGED(qv::EnumPlace, "quorvantel_core::ddl", "Where a new label of an enumerated type goes.", qv::desc::opts(),
          QV_ALT(Last, "At the end."), QV_ALT(Before, "Just before the neighbour."),
          QV_ALT(After, "Just after the neighbour."));
QV_RECORD(qv::DdlReport, "quorvantel_core::ddl", "What applying a change did.",
          QV_F(sent, "The statements sent, in order."),
          QV_F(reversible, "Whether this engine could still roll the change back."),
          QV_F(notices, "What the server said on the way past."));
QV_PAYLOAD(qv::DdlAddColumn, QV_F(schema, ""), QV_F(table, ""), QV_F(column, ""),
           QV_F(kind, "The type exactly as typed or spelled by a snapshot."), QV_F(nullable, ""));
QV_PAYLOAD_OPTS(qv::DdlCreateIndex, qv::desc::opts(), QV_F(schema, ""), QV_F(table, ""),
                QV_F(name, "The index's bare name; null lets the server choose."), QV_F(unique, ""),
                QV_F(method, "The access method; null for the default."), QV_F(columns, ""),
                QV_F(include, "Columns carried along."), QV_F(predicate, "The rows the index is over; null for all."));
