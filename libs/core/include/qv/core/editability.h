// Whether the result of a statement can be edited, and how; or the reason
// it cannot, as a flat code whose sentence is the interface's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv/core/describe.h"

namespace qv {

enum class RefusalCode : std::uint8_t {
  NotASelect,
  ManyStatements,
  Unparsed,
  NoSource,
  ManySources,
  HasJoin,
  HasDistinct,
  HasGrouping,
  HasSetOperation,
  HasWith,
  HasSubquery,
  HasOrderOrLimit,
  HasLock,
  SourceIsFunction,
  ComputedColumns,
  AmbiguousColumn,
  ManyRelations,
  NoKey,
  KeyNotSelected,
  NotUpdatable,
  Generated,
  IdentityAlways,
  NoColumnPrivilege,
  ColumnNotUpdatable,
  NotInsertable,
  NotDeletable,
  NoInsertPrivilege,
  NoDeletePrivilege,
  RequiredNotSelected,
  DriverCannotSay,
};

struct EditRefusal {
  RefusalCode code = RefusalCode::DriverCannotSay;
  std::optional<std::string> detail;
  friend bool operator==(const EditRefusal&, const EditRefusal&) = default;
};

struct ColumnEdit {
  std::uint32_t index = 0;
  std::int16_t attnum = 0;
  std::string name;
  bool writable = false;
  std::optional<RefusalCode> reason;  // null exactly when writable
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

struct Editability {
  using Editable = EditableResult;
  using ReadOnly = EditRefusal;
  std::variant<Editable, ReadOnly> value;
  friend bool operator==(const Editability&, const Editability&) = default;

  static Editability editable(EditableResult r) { return Editability{std::move(r)}; }
  static Editability read_only(RefusalCode code, std::optional<std::string> detail = std::nullopt) {
    return Editability{EditRefusal{code, std::move(detail)}};
  }
};

}  // namespace qv

QV_ENUM(qv::RefusalCode, "quorvantel_core::edit",
        "Why a result, or one of its columns, may not be written to. The sentence shown is the interface's, "
        "from a table that covers every code.",
        QV_V(NotASelect, "The statement is not a query that reads rows."),
        QV_V(ManyStatements, "The text holds more than one statement."),
        QV_V(Unparsed, "The statement could not be parsed."),
        QV_V(NoSource, "The query has no relation that could be written to."),
        QV_V(ManySources, "The query reads from more than one relation."),
        QV_V(HasJoin, "The query joins relations."),
        QV_V(HasDistinct, "The query has DISTINCT."),
        QV_V(HasGrouping, "The query groups its rows."),
        QV_V(HasSetOperation, "The query combines results with a set operation."),
        QV_V(HasWith, "The query has a WITH clause."),
        QV_V(HasSubquery, "The query holds a subquery."),
        QV_V(HasOrderOrLimit, "The query has ORDER BY or LIMIT; wrapping it would give a different answer."),
        QV_V(HasLock, "The query takes row locks."),
        QV_V(SourceIsFunction, "What the query reads from is neither a table nor a view."),
        QV_V(ComputedColumns, "Result columns are computed; as a column's reason, this column is computed."),
        QV_V(AmbiguousColumn, "Two result columns carry the same name where the name is the whole address."),
        QV_V(ManyRelations, "The result's columns come from more than one relation."),
        QV_V(NoKey, "The relation offers no key by which a row of this result could be found."),
        QV_V(KeyNotSelected, "The relation's key columns are not all in the result."),
        QV_V(NotUpdatable, "The relation does not accept updates."),
        QV_V(Generated, "The column is generated: the server computes its value."),
        QV_V(IdentityAlways, "The column is an identity column whose value the server always assigns."),
        QV_V(NoColumnPrivilege, "The user may not update this column."),
        QV_V(ColumnNotUpdatable, "The relation does not accept updates of this column."),
        QV_V(NotInsertable, "The relation does not accept inserts."),
        QV_V(NotDeletable, "The relation does not accept deletes."),
        QV_V(NoInsertPrivilege, "The user may not insert rows into the relation."),
        QV_V(NoDeletePrivilege, "The user may not delete rows from the relation."),
        QV_V(RequiredNotSelected, "A column the relation demands a value for is not in the result, so no "
                                  "added row could carry one."),
        QV_V(DriverCannotSay, "The driver cannot decide: its protocol reports no column origin."));
QV_RECORD(qv::EditRefusal, "quorvantel_core::edit", "A refusal code plus the object it is about.",
          QV_F(code, "What is refused, and why."),
          QV_F(detail, "The name of the object the code is about, as the catalogue spells it, or null."));
QV_RECORD(qv::ColumnEdit, "quorvantel_core::edit", "One column of an editable result.",
          QV_F(index, "The column's position in the result, counted from 0: what the grid addresses cells by."),
          QV_F(attnum, "The column's position in the server's catalogue; 0 where the server keeps none."),
          QV_F(name, "What the catalogue calls the column, never the alias."),
          QV_F(writable, "Whether the column may be written."),
          QV_F(reason, "Why not, when not; null exactly when `writable` is true."));
QV_RECORD(qv::EditableResult, "quorvantel_core::edit", "What may be done to an editable result.",
          QV_F(relation, "The relation as SQL for its server, already quoted."),
          QV_F(row_security, "Whether the relation has row security, under which zero rows affected means the "
                             "policy refused."),
          QV_F(key, "The result column indexes that make the row key, in key order; present and NOT NULL."),
          QV_F(columns, "The result's columns, each with whether it may be written and why not."),
          QV_F(required, "The result column indexes an added row must carry: NOT NULL without a default."),
          QV_F(insert_refusal, "Why a row may not be added, or null when one may."),
          QV_F(delete_refusal, "Why a row may not be deleted, or null when one may."));
QV_TAGGED(qv::Editability, "quorvantel_core::edit",
          "Whether and how a result can be edited: `editable` with what may be done, or `readOnly` with why "
          "not. Every finer refusal lives inside `editable`.",
          qv::desc::opts().tag("state").content("data"),
          QV_ALT(Editable, "The result can be edited as the record says."),
          QV_ALT(ReadOnly, "The result cannot be edited at all; the refusal says why."));
