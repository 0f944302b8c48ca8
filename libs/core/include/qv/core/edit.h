// What applying a set of grid edits did.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/describe.h"

namespace qv {

enum class EditFailureKind : std::uint8_t {
  Rejected,
  RowGone,
  RowChanged,
  PolicyRefused,
  TooManyRows,
  LockTimeout,
  TransactionGone,
};

struct EditFailure {
  std::uint32_t row = 0;
  EditFailureKind kind = EditFailureKind::Rejected;
  std::optional<std::string> sqlstate;
  std::string message;
  friend bool operator==(const EditFailure&, const EditFailure&) = default;
};

struct EditApplied {
  std::uint32_t row = 0;
  std::vector<std::uint32_t> columns;
  std::vector<std::optional<std::string>> values;
  friend bool operator==(const EditApplied&, const EditApplied&) = default;
};

struct EditReport {
  std::vector<EditApplied> applied;
  std::vector<std::uint32_t> deleted;
  std::vector<EditFailure> failed;
  friend bool operator==(const EditReport&, const EditReport&) = default;
};

}  // namespace qv

QV_ENUM(qv::EditFailureKind, "quorvantel_core::edit", "Why one edit of a set did not go in.",
        QV_V(Rejected, "The server refused the statement."), QV_V(RowGone, "The row no longer exists."),
        QV_V(RowChanged, "The row was changed since it was read."),
        QV_V(PolicyRefused, "A row-security policy refused the write."),
        QV_V(TooManyRows, "More than one row was touched for one key."),
        QV_V(LockTimeout, "The row was locked and the wait ended."),
        QV_V(TransactionGone, "The transaction the set was applied in stopped existing."));
QV_RECORD(qv::EditFailure, "quorvantel_core::edit", "One edit that did not go in.",
          QV_F(row, "Grid row index of the edit."), QV_F(kind, "Why it failed."),
          QV_F(sqlstate, "The server's SQLSTATE; null when the program found the failure."),
          QV_F(message, "The server's text, or the program's own sentence."));
QV_RECORD(qv::EditApplied, "quorvantel_core::edit", "One insert or update that went in.",
          QV_F(row, "Grid row index of the edit."), QV_F(columns, "The result column indexes of the values."),
          QV_F(values, "What the server kept, one per column."));
QV_RECORD(qv::EditReport, "quorvantel_core::edit", "What applying one edit set did.",
          QV_F(applied, "The inserts and updates that went in."), QV_F(deleted, "Grid rows the set deleted."),
          QV_F(failed, "Every edit that did not go in, in the set's order."));
