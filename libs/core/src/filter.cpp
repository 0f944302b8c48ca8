#include "qv/core/filter.h"

namespace qv {

std::string filter_string_literal(DbKind kind, std::string_view text) {
  const bool backslash_escapes = kind == DbKind::Mysql || kind == DbKind::Clickhouse;
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    else if (c == '\\' && backslash_escapes) out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string filter_condition(DbKind kind, std::string_view column, ValueClass cls, const FilterOp& op) {
  const bool bare = cls == ValueClass::Number || cls == ValueClass::Boolean;
  std::string col(column);
  auto compare = [&](const char* sign, const std::string& v) {
    return col + " " + sign + " " + (bare ? v : filter_string_literal(kind, v));
  };
  return std::visit(
      [&](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, FilterOp::Equals>) return compare("=", t.value);
        else if constexpr (std::is_same_v<T, FilterOp::NotEquals>) return compare("<>", t.value);
        else if constexpr (std::is_same_v<T, FilterOp::Less>) return compare("<", t.value);
        else if constexpr (std::is_same_v<T, FilterOp::LessOrEqual>) return compare("<=", t.value);
        else if constexpr (std::is_same_v<T, FilterOp::Greater>) return compare(">", t.value);
        else if constexpr (std::is_same_v<T, FilterOp::GreaterOrEqual>) return compare(">=", t.value);
        else if constexpr (std::is_same_v<T, FilterOp::Like>)
          return col + " LIKE " + filter_string_literal(kind, t.value);
        else if constexpr (std::is_same_v<T, FilterOp::NotLike>)
          return col + " NOT LIKE " + filter_string_literal(kind, t.value);
        else if constexpr (std::is_same_v<T, FilterOp::IsNull>) return col + " IS NULL";
        else return col + " IS NOT NULL";
      },
      op.value);
}

}  // namespace qv
