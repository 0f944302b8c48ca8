#include "qv/core/row_edit.h"

#include <string_view>

#include "messages.h"

namespace qv {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool one_expression(const std::optional<std::string>& value) {
  std::string_view v = value ? trimmed(*value) : std::string_view{};
  if (v.empty()) return false;
  for (std::string_view bad : {";", "--", "#", "/*"})
    if (v.find(bad) != std::string_view::npos) return false;
  return true;
}

}  // namespace

std::optional<std::string> expression_is_one(const EditSet& set) {
  for (const auto& row : set.rows)
    for (const auto& cell : row.cells)
      if (cell.expression && !one_expression(cell.value)) return core::msg::not_one_expression(cell.column);
  return std::nullopt;
}

}  // namespace qv
