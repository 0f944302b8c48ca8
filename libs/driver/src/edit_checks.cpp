#include "qv/driver/edit_checks.h"

#include <algorithm>

namespace qv::driver {

AppError refuse_edit(std::string_view message) { return AppError::query(std::string(message)); }

namespace {
const ColumnEdit* column_at(const EditableResult& r, std::uint32_t index) {
  for (const auto& c : r.columns)
    if (c.index == index) return &c;
  return nullptr;
}

std::optional<AppError> check_cells(const EditableResult& r, const RowEdit& row) {
  for (const auto& cell : row.cells) {
    const ColumnEdit* c = column_at(r, cell.column);
    if (!c) return refuse_edit("that column has no address in its relation");
    if (!c->writable) return refuse_edit("that column may not be written to");
  }
  return std::nullopt;
}

std::optional<AppError> check_key(const EditableResult& r, const RowEdit& row) {
  if (row.key.size() != r.key.size()) return refuse_edit("this row does not carry the key of its relation");
  for (const auto& k : row.key)
    if (!k) return refuse_edit("this row has no value for one of its key columns");
  return std::nullopt;
}
}  // namespace

std::string column_name(const EditableResult& result, std::uint32_t index) {
  const ColumnEdit* c = column_at(result, index);
  return c ? c->name : std::string();
}

std::optional<AppError> check_row_edit(const EditableResult& r, const std::vector<RowEdit>& rows,
                                       std::string_view key_giver) {
  for (const auto& row : rows) {
    switch (row.action) {
      case EditAction::Insert: {
        if (r.insert_refusal) return refuse_edit("no row may be added to this result");
        if (!row.key.empty())
          return refuse_edit("an added row cannot carry a key: " + std::string(key_giver) + " assigns it");
        for (std::uint32_t need : r.required) {
          bool given = std::any_of(row.cells.begin(), row.cells.end(),
                                   [&](const CellEdit& c) { return c.column == need && c.value.has_value(); });
          if (!given) return refuse_edit("the added row has no value for the column " + column_name(r, need));
        }
        if (auto e = check_cells(r, row)) return e;
        break;
      }
      case EditAction::Update:
        if (auto e = check_key(r, row)) return e;
        if (auto e = check_cells(r, row)) return e;
        break;
      case EditAction::Delete:
        if (r.delete_refusal) return refuse_edit("no row of this result may be deleted");
        if (auto e = check_key(r, row)) return e;
        if (!row.cells.empty()) return refuse_edit("a deleted row cannot carry cell values");
        break;
    }
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::optional<std::string>>> named_cells(
    const EditableResult& result, const std::vector<std::optional<std::string>>& key) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  std::size_t n = std::min(key.size(), result.key.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(column_name(result, result.key[i]), key[i]);
  return out;
}

EditApplied collect_column_numbers(const std::vector<ColumnEdit>& columns, std::uint32_t row,
                                   std::vector<std::optional<std::string>> values) {
  EditApplied a;
  a.row = row;
  for (const auto& c : columns)
    if (c.reason != RefusalCode::ComputedColumns) a.columns.push_back(c.index);
  a.values = std::move(values);
  return a;
}

void reset_edit_report(EditReport& report, const std::vector<RowEdit>& rows) {
  report.applied.clear();
  report.deleted.clear();
  std::vector<EditFailure> failed;
  failed.reserve(rows.size());
  for (const auto& r : rows) {
    auto own =
        std::find_if(report.failed.begin(), report.failed.end(), [&](const EditFailure& f) { return f.row == r.row; });
    if (own != report.failed.end()) failed.push_back(EditFailure{r.row, own->kind, own->sqlstate, own->message});
    else
      failed.push_back(EditFailure{r.row, EditFailureKind::TransactionGone, std::nullopt,
                                   "the transaction this set was applying in was discarded"});
  }
  report.failed = std::move(failed);
}

}  // namespace qv::driver
