// What the nodes of the object tree are and what they are marked with, one
// column of the schema outline, and which name list a did-you-mean searches.
#pragma once

#include <cstdint>
#include <string>

#include "qv/core/describe.h"

namespace qv {

enum class NodeKind : std::uint8_t {
  // clang-format off
  Database, Schema, Tables, Views, Routines, Columns, Indexes, Constraints, Triggers, Partitions, Sequences,
  Types, Table, View, MaterializedView, ForeignTable, VirtualTable, PartitionedTable, Partition, Column, Index,
  Constraint, Trigger, Function, Procedure, Aggregate, Sequence, Type, Key, Collection, Topic, TopicPartition,
  Stream, Subject, SearchIndex, Roles, Role, Grants, Extensions, Extension, Tablespaces, Tablespace,
  ForeignServers, ForeignServer,
  // clang-format on
};

// True for the seven relation kinds, never for a folder.
constexpr bool is_relation(NodeKind k) {
  switch (k) {
    case NodeKind::Table:
    case NodeKind::View:
    case NodeKind::MaterializedView:
    case NodeKind::ForeignTable:
    case NodeKind::VirtualTable:
    case NodeKind::PartitionedTable:
    case NodeKind::SearchIndex: return true;
    default: return false;
  }
}

enum class NodeBadge : std::uint8_t {
  // clang-format off
  DefaultSchema, PrimaryKey, ForeignKey, Unique, Check, Exclusion, ConstraintTrigger, NotNull, Identity,
  Generated, Partition, Unlogged, RowSecurity, RowSecurityForced, FromExtension, NoSelect, Invalid,
  NotValidated, Grantable, Superuser, CanLogin, BypassRowSecurity, Replication, Enum, Composite,
  // clang-format on
};

struct ColumnEntry {
  std::string name;
  std::string type_name;
  friend bool operator==(const ColumnEntry&, const ColumnEntry&) = default;
};

enum class SuggestKind : std::uint8_t { Relation, Column };

}  // namespace qv

QV_ENUM(qv::NodeKind, "quorvantel_core::tree", "What a node of the object tree is.",
        QV_V(Database, "A database."), QV_V(Schema, "A schema."), QV_V(Tables, "The folder of tables."),
        QV_V(Views, "The folder of views."), QV_V(Routines, "The folder of routines."),
        QV_V(Columns, "The folder of a relation's columns."), QV_V(Indexes, "The folder of a relation's indexes."),
        QV_V(Constraints, "The folder of a relation's constraints."),
        QV_V(Triggers, "The folder of a relation's triggers."),
        QV_V(Partitions, "The folder of a partitioned table's partitions."),
        QV_V(Sequences, "The folder of sequences."), QV_V(Types, "The folder of user-defined types."),
        QV_V(Table, "A table."), QV_V(View, "A view."), QV_V(MaterializedView, "A materialized view."),
        QV_V(ForeignTable, "A table wrapping another server's."),
        QV_V(VirtualTable, "A relation whose rows a module produces."),
        QV_V(PartitionedTable, "A partitioned table."), QV_V(Partition, "A partition of a table."),
        QV_V(Column, "A column."), QV_V(Index, "An index on a table's columns."), QV_V(Constraint, "A constraint."),
        QV_V(Trigger, "A trigger."), QV_V(Function, "A function."), QV_V(Procedure, "A procedure."),
        QV_V(Aggregate, "An aggregate function."), QV_V(Sequence, "One sequence."),
        QV_V(Type, "One user-defined type."), QV_V(Key, "One Redis key."),
        QV_V(Collection, "One MongoDB collection."), QV_V(Topic, "One Kafka topic."),
        QV_V(TopicPartition, "One partition of a Kafka topic."), QV_V(Stream, "One JetStream stream."),
        QV_V(Subject, "One subject of a stream's configuration."),
        QV_V(SearchIndex, "One Elasticsearch or OpenSearch index."), QV_V(Roles, "The folder of roles."),
        QV_V(Role, "One role."), QV_V(Grants, "The folder of what a role may reach."),
        QV_V(Extensions, "The folder of installed extensions."), QV_V(Extension, "One installed extension."),
        QV_V(Tablespaces, "The folder of tablespaces."), QV_V(Tablespace, "One tablespace."),
        QV_V(ForeignServers, "The folder of foreign servers."), QV_V(ForeignServer, "One foreign server."));
QV_ENUM(qv::NodeBadge, "quorvantel_core::tree", "A mark the interface must show on a node.",
        QV_V(DefaultSchema, ""), QV_V(PrimaryKey, ""), QV_V(ForeignKey, ""), QV_V(Unique, ""), QV_V(Check, ""),
        QV_V(Exclusion, ""), QV_V(ConstraintTrigger, ""), QV_V(NotNull, ""), QV_V(Identity, ""),
        QV_V(Generated, ""), QV_V(Partition, "A table that is a partition of another."), QV_V(Unlogged, ""),
        QV_V(RowSecurity, ""), QV_V(RowSecurityForced, ""), QV_V(FromExtension, ""),
        QV_V(NoSelect, "The node exists, but this account cannot open its data."), QV_V(Invalid, ""),
        QV_V(NotValidated, ""), QV_V(Grantable, ""), QV_V(Superuser, ""), QV_V(CanLogin, ""),
        QV_V(BypassRowSecurity, ""), QV_V(Replication, ""), QV_V(Enum, "A type that is an enum."),
        QV_V(Composite, "A type that is a composite."));
QV_RECORD(qv::ColumnEntry, "quorvantel_core::tree", "One column of the schema outline.",
          QV_F(name, "The column's name."), QV_F(type_name, "The name of the column's type."));
QV_ENUM(qv::SuggestKind, "quorvantel_core::tree", "Which name list a did-you-mean question searches.",
        QV_V(Relation, "Relation names."), QV_V(Column, "Column names."));
