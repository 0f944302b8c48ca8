// The edit of a result grid as the interface sends it: rows to update,
// insert or delete, each with the key that finds it and the cells to write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/describe.h"

namespace qv {

enum class EditAction : std::uint8_t { Update, Insert, Delete };

struct CellEdit {
  std::uint32_t column = 0;
  std::optional<std::string> value;
  std::optional<std::string> old;
  bool compare = false;
  bool expression = false;
  friend bool operator==(const CellEdit&, const CellEdit&) = default;
};

struct RowEdit {
  std::uint32_t row = 0;
  EditAction action = EditAction::Update;
  std::vector<std::optional<std::string>> key;
  std::vector<CellEdit> cells;
  friend bool operator==(const RowEdit&, const RowEdit&) = default;
};

struct EditSet {
  std::vector<RowEdit> rows;
  friend bool operator==(const EditSet&, const EditSet&) = default;
};

// The check run before a set is previewed or applied: every cell marked as
// an expression must hold one SQL expression. Answers the refusal for the
// first cell that does not (rows and cells in list order), or nothing.
std::optional<std::string> expression_is_one(const EditSet& set);

}  // namespace qv

QV_ENUM(qv::EditAction, "quorvantel_core::edit",
        "What one row of an edit set does; always stated, never inferred from the row's shape.",
        QV_V(Update, "A row on the server: `key` finds it and `cells` are the columns to change. An update "
                     "with no cells is skipped silently."),
        QV_V(Insert, "A row not on the server yet; unnamed columns take the relation's defaults, so no cells "
                     "at all is a legal insert. `key` is empty."),
        QV_V(Delete, "A row to remove: `key` finds it; `cells` is empty."));
QV_RECORD(qv::CellEdit, "quorvantel_core::edit", "One cell to write.",
          QV_F(column, "The result column index, counted from 0 (as `index` of `ColumnEdit`)."),
          QV_F(value, "What to write: null is SQL NULL, the empty text the empty string. Bound as a "
                      "parameter unless `expression` is true."),
          QV_F(old, "The value the cell held when the grid read it (null is SQL NULL); what `compare` tests."),
          QV_F(compare, "Whether the row's predicate also requires the column still to hold `old`, tested with "
                        "IS NOT DISTINCT FROM. Matters on update rows alone."),
          QV_F(expression, "Whether `value` is SQL written into the statement rather than a bound value; "
                           "checked to be one expression before anything is built."));
QV_RECORD(qv::RowEdit, "quorvantel_core::edit", "One row of an edit set.",
          QV_F(row, "The row's index in the grid; travels back in the report."),
          QV_F(action, "What the row does."),
          QV_F(key, "The row's key values in the order of `EditableResult`'s `key`; null is SQL NULL. Empty "
                    "for an insert."),
          QV_F(cells, "The cells to write: changed columns for an update, given columns for an insert, none "
                      "for a delete."));
QV_RECORD(qv::EditSet, "quorvantel_core::edit", "The whole edit of one result.",
          QV_F(rows, "The rows of the edit in the interface's order; failures are reported in this order."));
