// The closed vocabularies a change of structure is built from, what applying
// one answers with, and the record of one change itself.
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
enum class RoleAttribute : std::uint8_t {
  Login,
  Superuser,
  CreateDb,
  CreateRole,
  Replication,
  BypassRowSecurity,
  Inherit
};

// One thing about a sequence and what it is being set to; numbers as text.
struct SequenceSetting {
  struct IncrementBy {
    std::string value;
    friend bool operator==(const IncrementBy&, const IncrementBy&) = default;
  };
  struct StartWith {
    std::string value;
    friend bool operator==(const StartWith&, const StartWith&) = default;
  };
  // null: "no minvalue"
  struct MinValue {
    std::optional<std::string> value;
    friend bool operator==(const MinValue&, const MinValue&) = default;
  };
  // null: "no maxvalue"
  struct MaxValue {
    std::optional<std::string> value;
    friend bool operator==(const MaxValue&, const MaxValue&) = default;
  };
  struct Cycles {
    bool value;
    friend bool operator==(const Cycles&, const Cycles&) = default;
  };
  // null: "restart"
  struct RestartWith {
    std::optional<std::string> value;
    friend bool operator==(const RestartWith&, const RestartWith&) = default;
  };
  struct Kind {
    SequenceKind value;
    friend bool operator==(const Kind&, const Kind&) = default;
  };
  std::variant<IncrementBy, StartWith, MinValue, MaxValue, Cycles, RestartWith, Kind> value;
  friend bool operator==(const SequenceSetting&, const SequenceSetting&) = default;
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
  struct Last {
    friend bool operator==(const Last&, const Last&) = default;
  };
  struct Before {
    std::string value;
    friend bool operator==(const Before&, const Before&) = default;
  };
  struct After {
    std::string value;
    friend bool operator==(const After&, const After&) = default;
  };
  std::variant<Last, Before, After> value;
  friend bool operator==(const EnumPlace&, const EnumPlace&) = default;
};

// What applying a change did.
struct DdlReport {
  std::vector<std::string> sent;
  bool reversible = false;
  std::vector<std::string> notices;
  friend bool operator==(const DdlReport&, const DdlReport&) = default;
};

// One change of structure of one database object: one variant per statement
// shape, each carrying exactly the fields its statement reads. Read from the
// interface, never written back.
struct DdlChange {
  struct AddColumn {
    std::string schema;
    std::string table;
    std::string column;
    std::string kind;
    bool nullable;
    friend bool operator==(const AddColumn&, const AddColumn&) = default;
  };
  struct RenameColumn {
    std::string schema;
    std::string table;
    std::string column;
    std::string to;
    friend bool operator==(const RenameColumn&, const RenameColumn&) = default;
  };
  struct ChangeType {
    std::string schema;
    std::string table;
    std::string column;
    std::string kind;
    friend bool operator==(const ChangeType&, const ChangeType&) = default;
  };
  struct DropColumn {
    std::string schema;
    std::string table;
    std::string column;
    friend bool operator==(const DropColumn&, const DropColumn&) = default;
  };
  struct RenameRelation {
    std::string schema;
    std::string relation;
    std::string to;
    friend bool operator==(const RenameRelation&, const RenameRelation&) = default;
  };
  struct ValidateConstraint {
    std::string schema;
    std::string table;
    std::string constraint;
    friend bool operator==(const ValidateConstraint&, const ValidateConstraint&) = default;
  };
  struct CreateExtension {
    std::string extension;
    friend bool operator==(const CreateExtension&, const CreateExtension&) = default;
  };
  struct SetExtensionSchema {
    std::string extension;
    std::string schema;
    friend bool operator==(const SetExtensionSchema&, const SetExtensionSchema&) = default;
  };
  struct UpdateExtension {
    std::string extension;
    friend bool operator==(const UpdateExtension&, const UpdateExtension&) = default;
  };
  struct CreateSequence {
    std::string schema;
    std::string sequence;
    friend bool operator==(const CreateSequence&, const CreateSequence&) = default;
  };
  struct CreatePartition {
    std::string schema;
    std::string table;
    std::string partition;
    std::string bound;
    friend bool operator==(const CreatePartition&, const CreatePartition&) = default;
  };
  struct AttachPartition {
    std::string schema;
    std::string table;
    std::string partition;
    std::string bound;
    friend bool operator==(const AttachPartition&, const AttachPartition&) = default;
  };
  struct DetachPartition {
    std::string schema;
    std::string table;
    std::string partition;
    Concurrency mode;
    friend bool operator==(const DetachPartition&, const DetachPartition&) = default;
  };
  struct RemoveRelation {
    std::string schema;
    std::string relation;
    RelationKind kind;
    Dependents dependents;
    friend bool operator==(const RemoveRelation&, const RemoveRelation&) = default;
  };
  struct CommentOnRelation {
    std::string schema;
    std::string relation;
    RelationKind kind;
    std::optional<std::string> text;
    friend bool operator==(const CommentOnRelation&, const CommentOnRelation&) = default;
  };
  struct CommentOnObject {
    std::string schema;
    std::string name;
    ObjectNote kind;
    std::optional<std::string> text;
    friend bool operator==(const CommentOnObject&, const CommentOnObject&) = default;
  };
  struct CommentOnPart {
    std::string schema;
    std::string table;
    std::string name;
    PartNote kind;
    std::optional<std::string> text;
    friend bool operator==(const CommentOnPart&, const CommentOnPart&) = default;
  };
  struct CommentOnCluster {
    std::string name;
    ClusterNote kind;
    std::optional<std::string> text;
    friend bool operator==(const CommentOnCluster&, const CommentOnCluster&) = default;
  };
  struct CommentOnSchema {
    std::string schema;
    std::optional<std::string> text;
    friend bool operator==(const CommentOnSchema&, const CommentOnSchema&) = default;
  };
  struct CommentOnColumn {
    std::string schema;
    std::string relation;
    std::string column;
    std::optional<std::string> text;
    friend bool operator==(const CommentOnColumn&, const CommentOnColumn&) = default;
  };
  struct CreateIndex {
    std::string schema;
    std::string table;
    std::optional<std::string> name;
    bool unique;
    std::optional<std::string> method;
    std::vector<IndexColumn> columns;
    std::vector<std::string> include;
    std::optional<std::string> predicate;
    friend bool operator==(const CreateIndex&, const CreateIndex&) = default;
  };
  struct RemoveIndex {
    std::string schema;
    std::string index;
    Dependents dependents;
    friend bool operator==(const RemoveIndex&, const RemoveIndex&) = default;
  };
  struct RenameIndex {
    std::string schema;
    std::string index;
    std::string to;
    friend bool operator==(const RenameIndex&, const RenameIndex&) = default;
  };
  struct SetNullability {
    std::string schema;
    std::string table;
    std::string column;
    bool nullable;
    friend bool operator==(const SetNullability&, const SetNullability&) = default;
  };
  struct AddEnumValue {
    std::string schema;
    std::string name;
    std::string value;
    EnumPlace beside;
    friend bool operator==(const AddEnumValue&, const AddEnumValue&) = default;
  };
  struct RenameEnumValue {
    std::string schema;
    std::string name;
    std::string value;
    std::string to;
    friend bool operator==(const RenameEnumValue&, const RenameEnumValue&) = default;
  };
  struct AddTypeAttribute {
    std::string schema;
    std::string name;
    std::string attribute;
    std::string kind;
    friend bool operator==(const AddTypeAttribute&, const AddTypeAttribute&) = default;
  };
  struct DropTypeAttribute {
    std::string schema;
    std::string name;
    std::string attribute;
    friend bool operator==(const DropTypeAttribute&, const DropTypeAttribute&) = default;
  };
  struct RenameTypeAttribute {
    std::string schema;
    std::string name;
    std::string attribute;
    std::string to;
    friend bool operator==(const RenameTypeAttribute&, const RenameTypeAttribute&) = default;
  };
  struct SetSequence {
    std::string schema;
    std::string sequence;
    std::vector<SequenceSetting> settings;
    friend bool operator==(const SetSequence&, const SetSequence&) = default;
  };
  struct Reindex {
    std::string schema;
    std::string index;
    Concurrency mode;
    friend bool operator==(const Reindex&, const Reindex&) = default;
  };
  struct AddIdentity {
    std::string schema;
    std::string table;
    std::string column;
    Identity identity;
    friend bool operator==(const AddIdentity&, const AddIdentity&) = default;
  };
  struct SetIdentity {
    std::string schema;
    std::string table;
    std::string column;
    Identity identity;
    friend bool operator==(const SetIdentity&, const SetIdentity&) = default;
  };
  struct DropIdentity {
    std::string schema;
    std::string table;
    std::string column;
    friend bool operator==(const DropIdentity&, const DropIdentity&) = default;
  };
  struct DropGenerated {
    std::string schema;
    std::string table;
    std::string column;
    friend bool operator==(const DropGenerated&, const DropGenerated&) = default;
  };
  struct SetTableState {
    std::string schema;
    std::string table;
    std::vector<TableSetting> settings;
    friend bool operator==(const SetTableState&, const SetTableState&) = default;
  };
  struct SetDefault {
    std::string schema;
    std::string table;
    std::string column;
    std::optional<std::string> expression;
    friend bool operator==(const SetDefault&, const SetDefault&) = default;
  };
  struct AddConstraint {
    std::string schema;
    std::string table;
    std::optional<std::string> constraint;
    std::string definition;
    friend bool operator==(const AddConstraint&, const AddConstraint&) = default;
  };
  struct RemoveConstraint {
    std::string schema;
    std::string table;
    std::string constraint;
    Dependents dependents;
    friend bool operator==(const RemoveConstraint&, const RemoveConstraint&) = default;
  };
  struct RenameConstraint {
    std::string schema;
    std::string table;
    std::string constraint;
    std::string to;
    friend bool operator==(const RenameConstraint&, const RenameConstraint&) = default;
  };
  struct RemoveRoutine {
    std::string schema;
    std::string routine;
    Dependents dependents;
    friend bool operator==(const RemoveRoutine&, const RemoveRoutine&) = default;
  };
  struct RenameRoutine {
    std::string schema;
    std::string routine;
    std::string to;
    friend bool operator==(const RenameRoutine&, const RenameRoutine&) = default;
  };
  struct RemoveType {
    std::string schema;
    std::string name;
    Dependents dependents;
    friend bool operator==(const RemoveType&, const RemoveType&) = default;
  };
  struct RenameType {
    std::string schema;
    std::string name;
    std::string to;
    friend bool operator==(const RenameType&, const RenameType&) = default;
  };
  struct RemoveTrigger {
    std::string schema;
    std::string table;
    std::string trigger;
    Dependents dependents;
    friend bool operator==(const RemoveTrigger&, const RemoveTrigger&) = default;
  };
  struct RenameTrigger {
    std::string schema;
    std::string table;
    std::string trigger;
    std::string to;
    friend bool operator==(const RenameTrigger&, const RenameTrigger&) = default;
  };
  struct RemoveExtension {
    std::string extension;
    Dependents dependents;
    friend bool operator==(const RemoveExtension&, const RemoveExtension&) = default;
  };
  struct CreateRole {
    std::string role;
    std::vector<RoleSetting> settings;
    friend bool operator==(const CreateRole&, const CreateRole&) = default;
  };
  struct AlterRole {
    std::string role;
    std::vector<RoleSetting> settings;
    friend bool operator==(const AlterRole&, const AlterRole&) = default;
  };
  struct RenameRole {
    std::string role;
    std::string to;
    friend bool operator==(const RenameRole&, const RenameRole&) = default;
  };
  struct RemoveRole {
    std::string role;
    friend bool operator==(const RemoveRole&, const RemoveRole&) = default;
  };
  struct RevokeGrant {
    std::string schema;
    std::string table;
    std::string privilege;
    std::string role;
    Revoking revoking;
    friend bool operator==(const RevokeGrant&, const RevokeGrant&) = default;
  };
  struct AddGrant {
    std::string schema;
    std::string table;
    std::string privilege;
    std::string role;
    Grantable grantable;
    friend bool operator==(const AddGrant&, const AddGrant&) = default;
  };
  struct RemoveTablespace {
    std::string tablespace;
    friend bool operator==(const RemoveTablespace&, const RemoveTablespace&) = default;
  };
  struct RemoveForeignServer {
    std::string server;
    Dependents dependents;
    friend bool operator==(const RemoveForeignServer&, const RemoveForeignServer&) = default;
  };
  struct RenameForeignServer {
    std::string server;
    std::string to;
    friend bool operator==(const RenameForeignServer&, const RenameForeignServer&) = default;
  };
  struct RenameTablespace {
    std::string tablespace;
    std::string to;
    friend bool operator==(const RenameTablespace&, const RenameTablespace&) = default;
  };
  struct CreateSchema {
    std::string schema;
    friend bool operator==(const CreateSchema&, const CreateSchema&) = default;
  };
  struct RemoveSchema {
    std::string schema;
    Dependents dependents;
    friend bool operator==(const RemoveSchema&, const RemoveSchema&) = default;
  };
  struct RenameSchema {
    std::string schema;
    std::string to;
    friend bool operator==(const RenameSchema&, const RenameSchema&) = default;
  };
  struct CreateTable {
    std::string schema;
    std::string table;
    std::vector<NewColumn> columns;
    friend bool operator==(const CreateTable&, const CreateTable&) = default;
  };
  std::variant<AddColumn, RenameColumn, ChangeType, DropColumn, RenameRelation, ValidateConstraint, CreateExtension,
               SetExtensionSchema, UpdateExtension, CreateSequence, CreatePartition, AttachPartition, DetachPartition,
               RemoveRelation, CommentOnRelation, CommentOnObject, CommentOnPart, CommentOnCluster, CommentOnSchema,
               CommentOnColumn, CreateIndex, RemoveIndex, RenameIndex, SetNullability, AddEnumValue, RenameEnumValue,
               AddTypeAttribute, DropTypeAttribute, RenameTypeAttribute, SetSequence, Reindex, AddIdentity, SetIdentity,
               DropIdentity, DropGenerated, SetTableState, SetDefault, AddConstraint, RemoveConstraint,
               RenameConstraint, RemoveRoutine, RenameRoutine, RemoveType, RenameType, RemoveTrigger, RenameTrigger,
               RemoveExtension, CreateRole, AlterRole, RenameRole, RemoveRole, RevokeGrant, AddGrant, RemoveTablespace,
               RemoveForeignServer, RenameForeignServer, RenameTablespace, CreateSchema, RemoveSchema, RenameSchema,
               CreateTable>
      value;
  friend bool operator==(const DdlChange&, const DdlChange&) = default;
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

QV_ENUM_OPTS(qv::PartNote, "quorvantel_core::ddl", "Which part of a table a note is on.", qv::desc::opts().positional(), QV_V(Constraint, "constraint"),
        QV_V(Trigger, "trigger"));
QV_ENUM_OPTS(qv::ClusterNote, "quorvantel_core::ddl", "Which thing outside every schema a note is on.", qv::desc::opts().positional(),
        QV_V(Extension, "extension"), QV_V(Role, "role"), QV_V(Tablespace, "tablespace"), QV_V(ForeignServer, "server"));
QV_ENUM_OPTS(qv::RelationKind, "quorvantel_core::ddl", "What can be removed.", qv::desc::opts().positional(), QV_V(Table, "table"), QV_V(View, "view"),
        QV_V(MaterializedView, "materialized view"), QV_V(Sequence, "sequence"), QV_V(ForeignTable, "foreign table"));
QV_ENUM_OPTS(qv::Dependents, "quorvantel_core::ddl", "What a removal does about dependent objects.", qv::desc::opts().positional(),
        QV_V(Refuse, "The server's refusal stands."), QV_V(Remove, "The dependents are removed too (cascade)."));
QV_ENUM_OPTS(qv::Identity, "quorvantel_core::ddl", "How a column is numbered by the server.", qv::desc::opts().positional(), QV_V(Always, "always"),
        QV_V(ByDefault, "by default"));
QV_ENUM_OPTS(qv::SequenceKind, "quorvantel_core::ddl", "The types a sequence may be.", qv::desc::opts().positional(), QV_V(SmallInt, "smallint"),
        QV_V(Integer, "integer"), QV_V(BigInt, "bigint"));
QV_ENUM_OPTS(qv::TableState, "quorvantel_core::ddl", "A thing a table is.", qv::desc::opts().positional(), QV_V(Logged, "set logged / set unlogged"),
        QV_V(RowSecurity, "enable / disable row level security"),
        QV_V(RowSecurityForced, "force / no force row level security"));
QV_ENUM_OPTS(qv::RoleAttribute, "quorvantel_core::ddl", "A word a role is made with.", qv::desc::opts().positional(), QV_V(Login, "login"),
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
QV_RECORD_OPTS(qv::TableSetting, "quorvantel_core::ddl", "One table state and which way it is put.", qv::desc::opts().positional(),
          QV_F(state, "Which state."), QV_F(on, "True writes the on-word, false the off-word."));
QV_RECORD_OPTS(qv::RoleSetting, "quorvantel_core::ddl", "One role attribute and which way it is set.", qv::desc::opts().positional(),
          QV_F(attribute, "Which attribute."), QV_F(on, "True writes the word, false the word after no."));
QV_PAYLOAD_NEWTYPE(qv::EnumPlace::Before);
QV_PAYLOAD_NEWTYPE(qv::EnumPlace::After);
QV_TAGGED(qv::EnumPlace, "quorvantel_core::ddl", "Where a new label of an enumerated type goes.", qv::desc::opts(),
          QV_ALT(Last, "At the end."), QV_ALT(Before, "Just before the neighbour."),
          QV_ALT(After, "Just after the neighbour."));
QV_RECORD(qv::DdlReport, "quorvantel_core::ddl", "What happened, and the one thing about it a person cannot read off the text.",
          QV_F(sent, "The statements sent, in order."),
          QV_F(reversible, "Whether this engine could still roll the change back."),
          QV_F(notices, "What the server said on the way past."));
QV_PAYLOAD(qv::DdlChange::AddColumn, QV_F(schema, ""), QV_F(table, ""), QV_F(column, "The new column's name, typed."), QV_F(kind, "The type as typed; spliced whole."), QV_F(nullable, "false adds not null."));
QV_PAYLOAD(qv::DdlChange::RenameColumn, QV_F(schema, ""), QV_F(table, ""), QV_F(column, "The column's current name."), QV_F(to, "The new name, typed."));
QV_PAYLOAD(qv::DdlChange::ChangeType, QV_F(schema, ""), QV_F(table, ""), QV_F(column, ""), QV_F(kind, "The new type as typed; spliced whole."));
QV_PAYLOAD(qv::DdlChange::DropColumn, QV_F(schema, ""), QV_F(table, ""), QV_F(column, ""));
QV_PAYLOAD(qv::DdlChange::RenameRelation, QV_F(schema, ""), QV_F(relation, ""), QV_F(to, "The new name, typed."));
QV_PAYLOAD(qv::DdlChange::ValidateConstraint, QV_F(schema, ""), QV_F(table, ""), QV_F(constraint, ""));
QV_PAYLOAD(qv::DdlChange::CreateExtension, QV_F(extension, "The name, typed."));
QV_PAYLOAD(qv::DdlChange::SetExtensionSchema, QV_F(extension, ""), QV_F(schema, "The schema it moves into."));
QV_PAYLOAD(qv::DdlChange::UpdateExtension, QV_F(extension, ""));
QV_PAYLOAD(qv::DdlChange::CreateSequence, QV_F(schema, "Typed, like the name."), QV_F(sequence, "The name, typed."));
QV_PAYLOAD(qv::DdlChange::CreatePartition, QV_F(schema, "The parent's schema."), QV_F(table, "The parent."), QV_F(partition, "The new partition's name, typed."), QV_F(bound, "The bound as typed; trimmed and spliced."));
QV_PAYLOAD(qv::DdlChange::AttachPartition, QV_F(schema, ""), QV_F(table, "The parent."), QV_F(partition, "The child's whole address as the catalogue wrote it."), QV_F(bound, "The bound as typed; trimmed and spliced."));
QV_PAYLOAD(qv::DdlChange::DetachPartition, QV_F(schema, ""), QV_F(table, "The parent."), QV_F(partition, "The child's whole address as the catalogue wrote it."), QV_F(mode, ""));
QV_PAYLOAD(qv::DdlChange::RemoveRelation, QV_F(schema, ""), QV_F(relation, ""), QV_F(kind, "What the relation is."), QV_F(dependents, ""));
QV_PAYLOAD(qv::DdlChange::CommentOnRelation, QV_F(schema, ""), QV_F(relation, ""), QV_F(kind, ""), QV_F(text, "The comment; null takes it away."));
QV_PAYLOAD(qv::DdlChange::CommentOnObject, QV_F(schema, ""), QV_F(name, "A routine's name carries its argument list."), QV_F(kind, ""), QV_F(text, "The comment; null takes it away."));
QV_PAYLOAD(qv::DdlChange::CommentOnPart, QV_F(schema, ""), QV_F(table, ""), QV_F(name, ""), QV_F(kind, ""), QV_F(text, "The comment; null takes it away."));
QV_PAYLOAD(qv::DdlChange::CommentOnCluster, QV_F(name, ""), QV_F(kind, ""), QV_F(text, "The comment; null takes it away."));
QV_PAYLOAD(qv::DdlChange::CommentOnSchema, QV_F(schema, ""), QV_F(text, "The comment; null takes it away."));
QV_PAYLOAD(qv::DdlChange::CommentOnColumn, QV_F(schema, ""), QV_F(relation, ""), QV_F(column, ""), QV_F(text, "The comment; null takes it away."));
QV_PAYLOAD(qv::DdlChange::CreateIndex, QV_F(schema, ""), QV_F(table, ""), QV_F(name, "The index's bare name, typed; null lets the server choose."), QV_F(unique, ""), QV_F(method, "The access method as typed; null for the default."), QV_F(columns, "The key columns in order."), QV_F(include, "Columns carried along."), QV_F(predicate, "The rows the index is over, as typed; null for all."));
QV_PAYLOAD(qv::DdlChange::RemoveIndex, QV_F(schema, ""), QV_F(index, ""), QV_F(dependents, ""));
QV_PAYLOAD(qv::DdlChange::RenameIndex, QV_F(schema, ""), QV_F(index, ""), QV_F(to, "The new name, typed."));
QV_PAYLOAD(qv::DdlChange::SetNullability, QV_F(schema, ""), QV_F(table, ""), QV_F(column, ""), QV_F(nullable, "The state asked for: true drops not null, false sets it."));
QV_PAYLOAD(qv::DdlChange::AddEnumValue, QV_F(schema, ""), QV_F(name, "The type."), QV_F(value, "The new label, a value."), QV_F(beside, "Where it goes."));
QV_PAYLOAD(qv::DdlChange::RenameEnumValue, QV_F(schema, ""), QV_F(name, "The type."), QV_F(value, "The current label."), QV_F(to, "The new label, a value."));
QV_PAYLOAD(qv::DdlChange::AddTypeAttribute, QV_F(schema, ""), QV_F(name, "The type."), QV_F(attribute, "The name, typed."), QV_F(kind, "The type as typed; spliced whole."));
QV_PAYLOAD(qv::DdlChange::DropTypeAttribute, QV_F(schema, ""), QV_F(name, "The type."), QV_F(attribute, ""));
QV_PAYLOAD(qv::DdlChange::RenameTypeAttribute, QV_F(schema, ""), QV_F(name, "The type."), QV_F(attribute, ""), QV_F(to, "The new name, typed."));
QV_PAYLOAD(qv::DdlChange::SetSequence, QV_F(schema, ""), QV_F(sequence, ""), QV_F(settings, "In the order of the statement."));
QV_PAYLOAD(qv::DdlChange::Reindex, QV_F(schema, ""), QV_F(index, ""), QV_F(mode, ""));
QV_PAYLOAD(qv::DdlChange::AddIdentity, QV_F(schema, ""), QV_F(table, ""), QV_F(column, ""), QV_F(identity, ""));
QV_PAYLOAD(qv::DdlChange::SetIdentity, QV_F(schema, ""), QV_F(table, ""), QV_F(column, ""), QV_F(identity, ""));
QV_PAYLOAD(qv::DdlChange::DropIdentity, QV_F(schema, ""), QV_F(table, ""), QV_F(column, ""));
QV_PAYLOAD(qv::DdlChange::DropGenerated, QV_F(schema, ""), QV_F(table, ""), QV_F(column, ""));
QV_PAYLOAD(qv::DdlChange::SetTableState, QV_F(schema, ""), QV_F(table, ""), QV_F(settings, "In the order of the statement."));
QV_PAYLOAD(qv::DdlChange::SetDefault, QV_F(schema, ""), QV_F(table, ""), QV_F(column, ""), QV_F(expression, "An expression as typed, never quoted; null takes the default away."));
QV_PAYLOAD(qv::DdlChange::AddConstraint, QV_F(schema, ""), QV_F(table, ""), QV_F(constraint, "The name, typed; null lets the server choose."), QV_F(definition, "As typed; spliced whole."));
QV_PAYLOAD(qv::DdlChange::RemoveConstraint, QV_F(schema, ""), QV_F(table, ""), QV_F(constraint, ""), QV_F(dependents, ""));
QV_PAYLOAD(qv::DdlChange::RenameConstraint, QV_F(schema, ""), QV_F(table, ""), QV_F(constraint, ""), QV_F(to, "The new name, typed."));
QV_PAYLOAD(qv::DdlChange::RemoveRoutine, QV_F(schema, ""), QV_F(routine, "The name and the argument list as the catalogue wrote them."), QV_F(dependents, ""));
QV_PAYLOAD(qv::DdlChange::RenameRoutine, QV_F(schema, ""), QV_F(routine, "The name and the argument list as the catalogue wrote them."), QV_F(to, "The new name, typed."));
QV_PAYLOAD(qv::DdlChange::RemoveType, QV_F(schema, ""), QV_F(name, ""), QV_F(dependents, ""));
QV_PAYLOAD(qv::DdlChange::RenameType, QV_F(schema, ""), QV_F(name, ""), QV_F(to, "The new name, typed."));
QV_PAYLOAD(qv::DdlChange::RemoveTrigger, QV_F(schema, ""), QV_F(table, ""), QV_F(trigger, ""), QV_F(dependents, ""));
QV_PAYLOAD(qv::DdlChange::RenameTrigger, QV_F(schema, ""), QV_F(table, ""), QV_F(trigger, ""), QV_F(to, "The new name, typed."));
QV_PAYLOAD(qv::DdlChange::RemoveExtension, QV_F(extension, ""), QV_F(dependents, ""));
QV_PAYLOAD(qv::DdlChange::CreateRole, QV_F(role, "The name, typed."), QV_F(settings, "Each chosen against the server's default."));
QV_PAYLOAD(qv::DdlChange::AlterRole, QV_F(role, ""), QV_F(settings, ""));
QV_PAYLOAD(qv::DdlChange::RenameRole, QV_F(role, ""), QV_F(to, "The new name, typed."));
QV_PAYLOAD(qv::DdlChange::RemoveRole, QV_F(role, ""));
QV_PAYLOAD(qv::DdlChange::RevokeGrant, QV_F(schema, ""), QV_F(table, ""), QV_F(privilege, "The privilege's word as the catalogue wrote it."), QV_F(role, ""), QV_F(revoking, ""));
QV_PAYLOAD(qv::DdlChange::AddGrant, QV_F(schema, ""), QV_F(table, ""), QV_F(privilege, "The privilege's word."), QV_F(role, ""), QV_F(grantable, ""));
QV_PAYLOAD(qv::DdlChange::RemoveTablespace, QV_F(tablespace, ""));
QV_PAYLOAD(qv::DdlChange::RemoveForeignServer, QV_F(server, ""), QV_F(dependents, ""));
QV_PAYLOAD(qv::DdlChange::RenameForeignServer, QV_F(server, ""), QV_F(to, "The new name, typed."));
QV_PAYLOAD(qv::DdlChange::RenameTablespace, QV_F(tablespace, ""), QV_F(to, "The new name, typed."));
QV_PAYLOAD(qv::DdlChange::CreateSchema, QV_F(schema, "The name, typed."));
QV_PAYLOAD(qv::DdlChange::RemoveSchema, QV_F(schema, ""), QV_F(dependents, ""));
QV_PAYLOAD(qv::DdlChange::RenameSchema, QV_F(schema, ""), QV_F(to, "The new name, typed."));
QV_PAYLOAD(qv::DdlChange::CreateTable, QV_F(schema, "Typed, like the name."), QV_F(table, "The name, typed."), QV_F(columns, ""));
QV_TAGGED(qv::DdlChange, "quorvantel_core::ddl", "One change to one table's columns. The member \"change\" holds the variant's tag.",
          qv::desc::opts().tag("change").positional(),
          QV_ALT(AddColumn, "A new column on an existing table."),
          QV_ALT(RenameColumn, "An existing column under a new name."),
          QV_ALT(ChangeType, "An existing column given a new type."),
          QV_ALT(DropColumn, "An existing column taken away."),
          QV_ALT(RenameRelation, "A table, view, materialized view or sequence under a new name."),
          QV_ALT(ValidateConstraint, "A constraint added without checking, checked now."),
          QV_ALT(CreateExtension, "An extension the server has on disk, installed."),
          QV_ALT(SetExtensionSchema, "An extension moved into another schema."),
          QV_ALT(UpdateExtension, "An extension brought to the server's default version."),
          QV_ALT(CreateSequence, "A new sequence."),
          QV_ALT(CreatePartition, "A new partition of a partitioned table."),
          QV_ALT(AttachPartition, "An existing table attached as a partition."),
          QV_ALT(DetachPartition, "A partition detached from its parent."),
          QV_ALT(RemoveRelation, "A relation removed."),
          QV_ALT(CommentOnRelation, "The comment of a relation set or taken away."),
          QV_ALT(CommentOnObject, "The comment of an index, type or routine."),
          QV_ALT(CommentOnPart, "The comment of a table's constraint or trigger."),
          QV_ALT(CommentOnCluster, "The comment of a thing outside every schema."),
          QV_ALT(CommentOnSchema, "The comment of a schema."),
          QV_ALT(CommentOnColumn, "The comment of a column of a table, view or materialized view."),
          QV_ALT(CreateIndex, "A new index."),
          QV_ALT(RemoveIndex, "An index removed."),
          QV_ALT(RenameIndex, "An index under a new name."),
          QV_ALT(SetNullability, "Whether an existing column may be empty."),
          QV_ALT(AddEnumValue, "A new label of an enumerated type."),
          QV_ALT(RenameEnumValue, "A label of an enumerated type renamed."),
          QV_ALT(AddTypeAttribute, "A new attribute of a composite type."),
          QV_ALT(DropTypeAttribute, "An attribute of a composite type taken away."),
          QV_ALT(RenameTypeAttribute, "An attribute of a composite type renamed."),
          QV_ALT(SetSequence, "Settings of a sequence changed."),
          QV_ALT(Reindex, "An index built again."),
          QV_ALT(AddIdentity, "An ordinary column made one the server numbers."),
          QV_ALT(SetIdentity, "Which way a numbered column is numbered."),
          QV_ALT(DropIdentity, "The numbering of a column taken away."),
          QV_ALT(DropGenerated, "The expression of a computed column taken away."),
          QV_ALT(SetTableState, "States of a table put on or off."),
          QV_ALT(SetDefault, "The default of a column set or taken away."),
          QV_ALT(AddConstraint, "A new table constraint."),
          QV_ALT(RemoveConstraint, "A table constraint removed."),
          QV_ALT(RenameConstraint, "A table constraint renamed."),
          QV_ALT(RemoveRoutine, "A routine removed."),
          QV_ALT(RenameRoutine, "A routine renamed."),
          QV_ALT(RemoveType, "A type removed."),
          QV_ALT(RenameType, "A type renamed."),
          QV_ALT(RemoveTrigger, "A trigger removed."),
          QV_ALT(RenameTrigger, "A trigger renamed."),
          QV_ALT(RemoveExtension, "An extension removed."),
          QV_ALT(CreateRole, "A new role."),
          QV_ALT(AlterRole, "Attributes of a role changed."),
          QV_ALT(RenameRole, "A role renamed."),
          QV_ALT(RemoveRole, "A role removed."),
          QV_ALT(RevokeGrant, "A privilege on a table taken from a role."),
          QV_ALT(AddGrant, "A privilege on a table given to a role."),
          QV_ALT(RemoveTablespace, "A tablespace removed."),
          QV_ALT(RemoveForeignServer, "A foreign server removed."),
          QV_ALT(RenameForeignServer, "A foreign server renamed."),
          QV_ALT(RenameTablespace, "A tablespace renamed."),
          QV_ALT(CreateSchema, "A new schema."),
          QV_ALT(RemoveSchema, "A schema removed."),
          QV_ALT(RenameSchema, "A schema renamed."),
          QV_ALT(CreateTable, "A new table with its columns."));
