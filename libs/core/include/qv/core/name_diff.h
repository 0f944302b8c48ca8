// What one of two schemas holds by name and the other does not: the side
// enumeration, the schema snapshot records a comparison reads, what the
// comparison script will not write, and the one-sided name operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv/core/ddl.h"
#include "qv/core/describe.h"
#include "qv/core/tree.h"

namespace qv {

enum class Side : std::uint8_t { Left, Right };

// A schema read whole for a comparison, as far as the comparison reads it.
struct SnapshotColumn {
  std::string name;
  std::string type_name;  // exactly as the server spelled it
  bool nullable = true;
  std::optional<std::string> default_value;
  std::uint32_t position = 0;
  friend bool operator==(const SnapshotColumn&, const SnapshotColumn&) = default;
};

struct SnapshotIndex {
  std::string name;
  std::vector<std::string> columns;  // in index order
  bool unique = false;
  friend bool operator==(const SnapshotIndex&, const SnapshotIndex&) = default;
};

struct SnapshotConstraint {
  std::string name;
  std::string kind;
  std::vector<std::string> columns;
  friend bool operator==(const SnapshotConstraint&, const SnapshotConstraint&) = default;
};

struct SnapshotTable {
  std::string name;
  NodeKind kind = NodeKind::Table;
  std::vector<SnapshotColumn> columns;
  std::vector<SnapshotIndex> indexes;
  std::vector<SnapshotConstraint> constraints;
  friend bool operator==(const SnapshotTable&, const SnapshotTable&) = default;
};

struct SchemaSnapshot {
  std::string schema;
  std::vector<SnapshotTable> tables;
  // The schema's sequences by name, where the kind reads them (PostgreSQL);
  // empty elsewhere.
  std::vector<std::string> sequences;
  friend bool operator==(const SchemaSnapshot&, const SchemaSnapshot&) = default;
};

// A difference the comparison script will not write a statement for.
struct Unwritable {
  struct KindDiffers {
    std::string table;
    NodeKind left;
    NodeKind right;
    friend bool operator==(const KindDiffers&, const KindDiffers&) = default;
  };
  struct PositionDiffers {
    std::string table;
    std::string column;
    friend bool operator==(const PositionDiffers&, const PositionDiffers&) = default;
  };
  struct ConstraintOnly {
    std::string table;
    std::string constraint;
    friend bool operator==(const ConstraintOnly&, const ConstraintOnly&) = default;
  };
  struct NotDropped {
    std::string relation;
    friend bool operator==(const NotDropped&, const NotDropped&) = default;
  };
  // A view or another relation that is not a table, only the source holds:
  // its body is not in a snapshot, and a table of its columns would be
  // something else under its name. Also an index on expressions only, only
  // the source holds (`node` Index): the snapshot has its name and no key.
  struct NotCreated {
    std::string relation;
    NodeKind node = NodeKind::View;
    friend bool operator==(const NotCreated&, const NotCreated&) = default;
  };
  // A view or materialized view both hold whose columns differ: its columns
  // are its query's, changed only by a new body, which a snapshot lacks.
  struct BodyDiffers {
    std::string relation;
    NodeKind node = NodeKind::View;
    friend bool operator==(const BodyDiffers&, const BodyDiffers&) = default;
  };
  std::variant<KindDiffers, PositionDiffers, ConstraintOnly, NotDropped, NotCreated, BodyDiffers> value;
  friend bool operator==(const Unwritable&, const Unwritable&) = default;
};

// One element one side holds and the other lacks by name. `table` is the
// table's own name for a one-sided table, and the caller's table name for a
// column, index or constraint, whose name is then `name`.
struct OneSided {
  Side side = Side::Left;
  std::string table;
  std::string name;
  friend bool operator==(const OneSided&, const OneSided&) = default;
};

// Left's one-sided elements in left order, then right's in right order.
// Names compare byte for byte; duplicates are each tested on their own.
std::vector<OneSided> one_sided_tables(const std::vector<SnapshotTable>& left, const std::vector<SnapshotTable>& right);
std::vector<OneSided> one_sided_columns(const std::string& table, const std::vector<SnapshotColumn>& left,
                                        const std::vector<SnapshotColumn>& right);
std::vector<OneSided> one_sided_indexes(const std::string& table, const std::vector<SnapshotIndex>& left,
                                        const std::vector<SnapshotIndex>& right);
std::vector<OneSided> one_sided_constraints(const std::string& table, const std::vector<SnapshotConstraint>& left,
                                            const std::vector<SnapshotConstraint>& right);

// The script's additions: a column for each source column the target lacks,
// an index for each source index the target lacks, and for each source
// constraint the target lacks an Unwritable ConstraintOnly.
std::vector<DdlChange::AddColumn> missing_columns(const std::string& schema, const SnapshotTable& source,
                                                  const SnapshotTable& target);
std::vector<DdlChange::CreateIndex> missing_indexes(const std::string& schema, const SnapshotTable& source,
                                                    const SnapshotTable& target);
std::vector<Unwritable> missing_constraints(const SnapshotTable& source, const std::vector<SnapshotConstraint>& target);

}  // namespace qv

QV_ENUM(qv::Side, "quorvantel_core::compare", "Which of the two compared schemas a thing was found in.",
        QV_V(Left, "The left schema, the source of a script."), QV_V(Right, "The right schema, the target."));
QV_RECORD(qv::SnapshotColumn, "quorvantel_core::snapshot", "One column of a schema snapshot.",
          QV_F(name, "The column's name."), QV_F(type_name, "Its type as the server spelled it."),
          QV_F(nullable, "Whether it accepts null."), QV_F(default_value, "Its default, or null."),
          QV_F(position, "Its position in the table."));
QV_RECORD(qv::SnapshotIndex, "quorvantel_core::snapshot", "One index of a schema snapshot.",
          QV_F(name, "The index's name."), QV_F(columns, "Its column names in index order."),
          QV_F(unique, "Whether it is unique."));
QV_RECORD(qv::SnapshotConstraint, "quorvantel_core::snapshot", "One constraint of a schema snapshot.",
          QV_F(name, "The constraint's name."), QV_F(kind, "Its kind."), QV_F(columns, "Its columns."));
QV_RECORD(qv::SnapshotTable, "quorvantel_core::snapshot", "One table or view of a schema snapshot.",
          QV_F(name, "The table's name."), QV_F(kind, "Table or view kind."), QV_F(columns, "Its columns."),
          QV_F(indexes, "Its indexes."), QV_F(constraints, "Its constraints."));
QV_RECORD(qv::SchemaSnapshot, "quorvantel_core::snapshot", "One schema read whole for a comparison.",
          QV_F(schema, "The schema's name, as the path that asked for it gives it."),
          QV_F(tables, "The schema's tables and views."),
          QV_F(sequences, "The schema's sequences by name, where the kind reads them; empty elsewhere."));
QV_PAYLOAD(qv::Unwritable::KindDiffers, QV_F(table, ""), QV_F(left, ""), QV_F(right, ""));
QV_PAYLOAD(qv::Unwritable::PositionDiffers, QV_F(table, ""), QV_F(column, ""));
QV_PAYLOAD(qv::Unwritable::ConstraintOnly, QV_F(table, ""), QV_F(constraint, ""));
QV_PAYLOAD(qv::Unwritable::NotDropped, QV_F(relation, ""));
QV_PAYLOAD(qv::Unwritable::NotCreated, QV_F(relation, ""), QV_F(node, ""));
QV_PAYLOAD(qv::Unwritable::BodyDiffers, QV_F(relation, ""), QV_F(node, ""));
QV_TAGGED(qv::Unwritable, "quorvantel_core::compare_script",
          "A difference the comparison script will not write a statement for.", qv::desc::opts().tag("kind"),
          QV_ALT(KindDiffers, "A table on one side, a view on the other."),
          QV_ALT(PositionDiffers, "A column stands at another position."),
          QV_ALT(ConstraintOnly, "A constraint only the source holds."),
          QV_ALT(NotDropped, "A relation only the target holds; never dropped."),
          QV_ALT(NotCreated, "A view or other relation that is not a table, or an index on expressions only, only "
                             "the source holds: its body is not in a snapshot."),
          QV_ALT(BodyDiffers, "A view both hold whose columns differ: only a new body changes them, and a snapshot "
                              "holds none."));
