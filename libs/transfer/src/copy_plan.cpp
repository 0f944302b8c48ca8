#include "qv/transfer/copy_plan.h"

#include <algorithm>
#include <variant>

#include "messages.h"
#include "qv/core/compare_rows.h"

namespace qv::transfer {

namespace {

// The load's batch rule: a batch carries at most this many values and rows.
constexpr std::uint64_t kBatchValues = 60'000;
constexpr std::uint64_t kBatchRows = 1'000;

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  return out;
}

// Where `name` (already in lower case) stands among `names`: its position,
// none, or the refusal naming the second column that answers to it.
qv::Result<std::optional<std::size_t>, AppError> position_of(const std::vector<std::string>& names,
                                                             const std::string& lowered) {
  auto m = match_column_name(names, lowered);
  if (auto* one = std::get_if<ColumnMatch::Single>(&m.value)) return std::optional<std::size_t>(one->index);
  if (auto* two = std::get_if<ColumnMatch::Several>(&m.value))
    return err(AppError::refused(msg::copy_ambiguous_column(two->second)));
  return std::optional<std::size_t>{};
}

std::vector<std::string> bare_names(const std::vector<std::string>& written) {
  std::vector<std::string> out;
  out.reserve(written.size());
  for (const auto& w : written) out.push_back(unquote_column_name(w));
  return out;
}

}  // namespace

std::string unquote_column_name(std::string_view w) {
  if (w.size() < 2) return std::string(w);
  char open = w.front();
  char close = open == '"' ? '"' : open == '`' ? '`' : open == '[' ? ']' : '\0';
  if (close == '\0' || w.back() != close) return std::string(w);
  std::string out;
  out.reserve(w.size() - 2);
  std::string_view inner = w.substr(1, w.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == close) {
      // Inside a quoted name a closer stands only doubled; a lone one means
      // the text was not one quoted name after all, so it stays as written.
      if (i + 1 >= inner.size() || inner[i + 1] != close) return std::string(w);
      ++i;
    }
    out.push_back(inner[i]);
  }
  return out;
}

qv::Result<CopyPlan, AppError> plan_copy(const driver::DumpRelation& source, const driver::DumpRelation& target,
                                         bool same_session) {
  CopyPlan plan;
  plan.batch_cap = target.row_limit;
  plan.route = same_session ? CopyRoute::Server : CopyRoute::Wire;
  plan.row_query = source.select;
  plan.source_name = source.qualified;
  plan.target_name = target.qualified;
  auto source_names = bare_names(source.columns);
  auto target_names = bare_names(target.columns);
  for (std::size_t t = 0; t < target_names.size(); ++t) {
    auto lowered = lower_name(target_names[t]);
    auto own = position_of(target_names, lowered);
    if (!own) return err(own.error());
    auto from = position_of(source_names, lowered);
    if (!from) return err(from.error());
    if (!*from) continue;  // the target fills it with its own default
    plan.columns.push_back(target_names[t]);
    plan.positions.push_back(**from);
    plan.target_written.push_back(target.columns[t]);
    plan.source_written.push_back(source.columns[**from]);
  }
  if (plan.columns.empty()) return err(AppError::refused(std::string(msg::copy_nothing_shared)));
  return plan;
}

std::string server_copy_statement(const CopyPlan& plan) {
  return "insert into " + plan.target_name + " (" + joined(plan.target_written) + ") select " +
         joined(plan.source_written) + " from " + plan.source_name;
}

std::uint64_t copy_batch_rows(std::size_t columns, std::optional<std::uint64_t> cap) {
  std::uint64_t rows = columns == 0 ? kBatchRows : std::min<std::uint64_t>(kBatchRows, kBatchValues / columns);
  if (cap) rows = std::min(rows, *cap);
  return std::max<std::uint64_t>(rows, 1);
}

bool HeldRows::keep(Row& row) {
  std::uint64_t cost = 0;
  for (auto p : positions_) {
    cost += kCopyCellBytes;
    if (p < row.size() && row[p]) cost += row[p]->size();
  }
  if (cost > bound_ - std::min(counted_, bound_)) return false;
  counted_ += cost;
  Row kept;
  kept.reserve(positions_.size());
  // Each position feeds one target column and no two share a source column,
  // so the cells can be moved out of the source row.
  for (auto p : positions_) kept.push_back(p < row.size() ? std::move(row[p]) : Cell{});
  rows_.push_back(std::move(kept));
  return true;
}

AppError copy_not_one_relation() { return AppError::refused(std::string(msg::copy_not_one_relation)); }
AppError copy_too_large() { return AppError::refused(std::string(msg::copy_too_large)); }

}  // namespace qv::transfer
